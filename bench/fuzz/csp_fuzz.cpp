// Policy text and local request paths come from configuration and from pages; neither may crash the
// shell, and a parsed policy must write back to text that parses to the same directives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/assets.hpp"
#include "core/csp.hpp"

namespace {

const uint8_t kNoBytes[] = {0};  // an empty Brotli stream is not valid; lookups never read it
const webshell::Asset kAssets[] = {
    {"/index.html", kNoBytes, {}, {}},
    {"/about.html", kNoBytes, {}, {}},
    {"/docs/index.html", kNoBytes, {}, {}},
};
const webshell::AssetTable kTable{kAssets};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  webshell::CspPolicy policy = webshell::CspPolicy::parse(input);
  std::string text = policy.to_string();
  if (webshell::CspPolicy::parse(text).directives() != policy.directives()) std::abort();

  const std::string_view hashes[] = {"'sha256-x'"};
  uint64_t next = 0;
  webshell::CompletedPage page =
      webshell::complete_csp(std::string(input), webshell::LocalPolicy{std::string(input)}, hashes,
                             {}, [&next] { return ++next; });
  if (!input.empty() && !page.csp.empty()) {
    webshell::CspPolicy completed = webshell::CspPolicy::parse(page.csp);
    const auto* script_src = completed.find("script-src");
    if (script_src == nullptr || script_src->back() != "'sha256-x'") std::abort();
  }

  auto asset = webshell::resolve_asset(kTable, input);
  if (!asset.ok()) std::abort();  // index.html is always there to fall back on
  return 0;
}
