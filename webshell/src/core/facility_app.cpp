// "plugin:app|...", "plugin:path|..." and "plugin:resources|...".

#include <filesystem>

#include "core/args.hpp"
#include "core/builtin_facilities.hpp"
#include "core/shell.hpp"

namespace webshell {

namespace {
constexpr const char* kShellVersion = "0.1.0";
using Table = std::vector<std::pair<std::string, TableFacility::Handler>>;
}  // namespace

// Each getter reads the configuration through the Shell pointer when it is called, so the Shell
// must outlive the returned facility.
std::unique_ptr<Facility> app_facility(Shell& shell) {
  Shell* s = &shell;
  return std::make_unique<TableFacility>(
      "app", Table{
                 {"version", [s](Invocation& inv) { inv.resolve(s->context().config.version); }},
                 {"name", [s](Invocation& inv) { inv.resolve(s->context().config.product_name); }},
                 {"identifier", [s](Invocation& inv) { inv.resolve(s->context().config.identifier); }},
                 {"webshell_version", [](Invocation& inv) { inv.resolve(kShellVersion); }},
                 {"supports_multiple_windows", [](Invocation& inv) { inv.resolve(true); }},
             });
}

// Every command reads a string argument "path", except join, which reads an array "paths"; each
// answers with a string or a boolean.
std::unique_ptr<Facility> path_facility() {
  namespace fs = std::filesystem;
  // Pure path arithmetic on POSIX paths; nothing touches the file system.
  auto with_path = [](std::function<json(const fs::path&)> f) {
    // Wraps a path function into a handler: when string_argument fails, the call rejects with the
    // invalid-arguments text; otherwise the function's JSON resolves it.
    return [f](Invocation& inv) {
      auto p = string_argument(inv.command(), inv.payload(), "path");
      if (!p.ok()) return inv.reject(invalid_args_text("path", inv.command(), p.error().message));
      inv.resolve(f(fs::path(*p)));
    };
  };
  auto normalize = [](const fs::path& p) {
    std::string out = p.lexically_normal().string();
    // Strips the trailing separator that lexically_normal leaves on directory paths but keeps a
    // lone root: "a/b/../" normalises to "a/" and comes out as "a", while "/" stays "/". An empty
    // result, from an empty input, becomes ".".
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? std::string(".") : out;
  };
  return std::make_unique<TableFacility>(
      "path",
      Table{
          {"basename", with_path([](const fs::path& p) {
             // A path that ends in a separator has an empty filename, so the last component is
             // taken from its parent: "a/b/" gives "b", and "a/b.txt" gives "b.txt".
             fs::path q = p.has_filename() ? p : p.parent_path();
             return json(q.filename().string());
           })},
          {"dirname", with_path([](const fs::path& p) {
             fs::path q = p.has_filename() ? p : p.parent_path();
             // The dirname of "a/b/" is "a"; the dirname of "b" is empty, which becomes ".".
             std::string d = q.parent_path().string();
             return json(d.empty() ? "." : d);
           })},
          {"extname", with_path([](const fs::path& p) {
             std::string e = p.extension().string();
             // extension() includes the dot, which is dropped: "x.tar.gz" gives "gz", and
             // ".bashrc" gives "" because a leading dot does not start an extension.
             return json(e.empty() ? "" : e.substr(1));
           })},
          {"is_absolute", with_path([](const fs::path& p) { return json(p.is_absolute()); })},
          {"normalize", with_path([normalize](const fs::path& p) { return json(normalize(p)); })},
          {"join",
           [normalize](Invocation& inv) {
             auto v = required_argument(inv.command(), inv.payload(), "paths");
             if (!v.ok()) return inv.reject(invalid_args_text("paths", inv.command(), v.error().message));
             if (!v->is_array()) {
               return inv.reject(invalid_args_text("paths", inv.command(),
                                                   "invalid type: " + json_type_description(*v) + ", expected a sequence"));
             }
             // Parts are appended with /=, so an absolute part replaces everything before it:
             // ["a","/b","c"] gives "/b/c".
             fs::path out;
             for (const auto& part : *v) {
               if (!part.is_string()) {
                 return inv.reject(invalid_args_text(
                     "paths", inv.command(), "invalid type: " + json_type_description(part) + ", expected a string"));
               }
               out /= part.get<std::string>();
             }
             // An empty array leaves out empty, which normalize turns into ".".
             inv.resolve(normalize(out));
           }},
      });
}

std::unique_ptr<Facility> resources_facility(Shell& shell) {
  Shell* s = &shell;
  return std::make_unique<TableFacility>(
      "resources", Table{{"close", [s](Invocation& inv) {
                            auto rid = required_argument(inv.command(), inv.payload(), "rid");
                            if (!rid.ok()) return inv.reject(invalid_args_text("rid", inv.command(), rid.error().message));
                            // The sign and upper-bound checks come before the u32 conversion, so
                            // negative values and values above UINT32_MAX reject instead of
                            // wrapping.
                            if (!rid->is_number_integer() || rid->get<int64_t>() < 0 || rid->get<int64_t>() > UINT32_MAX) {
                              return inv.reject(invalid_args_text(
                                  "rid", inv.command(), "invalid type: " + json_type_description(*rid) + ", expected u32"));
                            }
                            // Resource ids are looked up only in the calling web view's table, and
                            // the Status that close returns is the answer.
                            inv.reply(s->resources(inv.caller().webview).close(rid->get<uint32_t>()));
                          }}});
}

}  // namespace webshell
