#include "facilities/updater/facility.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/args.hpp"
#include "core/channel.hpp"
#include "core/resource_table.hpp"
#include "core/semver.hpp"
#include "core/shell.hpp"
#include "facilities/simple_facility.hpp"
#include "facilities/updater/bundle.hpp"
#include "facilities/updater/check.hpp"
#include "facilities/updater/download.hpp"
#include "facilities/updater/package_file.hpp"
#include "facilities/updater/settings.hpp"
#include "webshell/facilities.hpp"

namespace webshell::updater {
namespace {

namespace fs = std::filesystem;

// A check's find, kept for the download and installation.
struct UpdateResource final : Resource {
  explicit UpdateResource(StoredUpdate stored) : update(std::move(stored)) {}
  const StoredUpdate update;
};

// A downloaded package whose signature has verified.
struct PackageResource final : Resource {
  explicit PackageResource(VerifiedPackage verified) : package(std::move(verified)) {}
  const VerifiedPackage package;
};

// Everything a command needs from set-up; never changed afterwards, so tasks share it freely.
struct UpdaterState {
  UpdaterSettings settings;
  Version current_version;
  UpdateTarget platform;
  std::string user_agent;
  UpdaterFacilityOptions options;
};

// A handle argument: a JSON number that fits in 32 bits, in the shell's argument wording.
Result<uint32_t> handle_argument(const Invocation& inv, std::string_view command,
                                 const std::string& key) {
  const std::string name(command);
  auto value = required_argument(name, inv.payload(), key);
  if (!value.ok()) return Error(invalid_args_text(key, name, value.error().message));
  // A JSON reader may hold a non-negative number as signed or unsigned; both are fine.
  if (value->is_number_unsigned() && value->get<uint64_t>() <= UINT32_MAX) {
    return static_cast<uint32_t>(value->get<uint64_t>());
  }
  if (value->is_number_integer() && !value->is_number_unsigned() && value->get<int64_t>() >= 0 &&
      value->get<int64_t>() <= int64_t{UINT32_MAX}) {
    return static_cast<uint32_t>(value->get<int64_t>());
  }
  if (value->is_number_integer()) {
    return Error(
        invalid_args_text(key, name, "invalid value: " + json_type_description(*value) +
                                         ", expected u32"));
  }
  return Error(invalid_args_text(
      key, name, "invalid type: " + json_type_description(*value) + ", expected u32"));
}

Result<Channel> channel_argument(const Invocation& inv, std::string_view command) {
  const std::string name(command);
  auto value = required_argument(name, inv.payload(), "onEvent");
  if (!value.ok()) return Error(invalid_args_text("onEvent", name, value.error().message));
  auto channel = Channel::from_json(inv.app(), inv.caller().webview, *value);
  if (!channel.ok()) return Error(invalid_args_text("onEvent", name, channel.error().message));
  return channel;
}

// The bundle a check records for the installation, or nullopt when there is none.
std::optional<fs::path> resolve_bundle(const UpdaterState& state) {
  if (state.options.bundle_location) return state.options.bundle_location;
  auto executable = running_executable();
  if (!executable.ok()) return std::nullopt;
  auto bundle = bundle_location(*executable, BundleLayout::kInstallDirectory);
  if (!bundle.ok()) return std::nullopt;
  return *bundle;
}

// A CMake build directory has the same shape as an installed bundle (bin/ and lib/ below it), so
// a development build would otherwise replace the developer's whole build tree with the package.
bool is_build_tree(const fs::path& bundle) {
  std::error_code error;
  return fs::exists(bundle / "CMakeCache.txt", error);
}

// Streams the package into a private file while sending progress, then verifies it.
Result<VerifiedPackage> fetch_verified(const UpdaterState& state, const StoredUpdate& update,
                                       const DownloadOptions& options, const Channel& channel) {
  PackageFile file = TRY_VALUE(PackageFile::create());
  // A message that cannot be delivered (the page went away) does not stop the download.
  const ProgressListener listener = [&channel](const DownloadEvent& event) {
    (void)channel.send(to_json(event));
  };
  TRY(download_update(update, options, state.user_agent, file, listener));
  return std::move(file).verify(update.settings.pubkey, update.signature);
}

Status install_verified(const UpdaterState& state, const VerifiedPackage& package,
                        const fs::path& bundle) {
  if (is_build_tree(bundle)) return Error(std::string(kBuildTreeText));
  SystemInstallOperations operations(state.options.administrator_runner
                                         ? state.options.administrator_runner
                                         : CommandRunner(run_command));
  return install_package(package, bundle, operations);
}

// Adds `resource` to the caller's table on the main thread and answers with its handle (or with
// what `describe` makes of it).
template <class Describe>
void store_and_resolve(const Invocation& inv, std::shared_ptr<Resource> resource,
                       Describe describe) {
  inv.app().run_on_main_thread([inv, resource = std::move(resource), describe]() {
    Shell* shell = inv.app().shell();
    const uint64_t webview = inv.caller().webview;
    if (!shell->window_label(webview)) {
      // Nobody is left to answer; the resource dies here instead of in an orphaned table.
      inv.reject("The web view that called the updater is gone");
      return;
    }
    const uint32_t rid = shell->resources(webview).add(resource);
    inv.resolve(describe(rid));
  });
}

class UpdaterFacility final : public facilities::NamedFacility {
 public:
  explicit UpdaterFacility(UpdaterFacilityOptions options)
      : NamedFacility("updater"), options_(std::move(options)) {}

  Status setup(AppHandle& app, const json& config) override {
    const AppConfig& app_config = app.config();
    std::optional<std::string> allowed;
    if (!app_config.allowed_insecure_origin.empty()) allowed = app_config.allowed_insecure_origin;

    auto state = std::make_shared<UpdaterState>();
    // Registered without settings, the updater has no endpoints and no key: every check then
    // fails with the no-endpoints text instead of the launch failing.
    if (!config.is_null()) {
      state->settings = TRY_VALUE(parse_updater_settings(config, allowed));
    } else {
      state->settings.allowed_insecure_origin = allowed;
    }
    if (options_.extra_ca_file) state->settings.extra_ca_file = options_.extra_ca_file;
    state->current_version = TRY_VALUE(Version::parse(app_config.version));
    const PlatformInfo& info = app.shell()->platform_info();
    state->platform = UpdateTarget{info.target, info.arch, info.bundle_type};
    state->user_agent = user_agent(kUpdaterProduct, kUpdaterVersion);
    state->options = options_;
    state_ = std::move(state);
    return ok();
  }

  bool handle(const std::string& command, Invocation& inv) override {
    if (command == "check") {
      check(inv);
    } else if (command == "download") {
      download(inv, Then::kStore);
    } else if (command == "download_and_install") {
      download(inv, Then::kInstall);
    } else if (command == "install") {
      install(inv);
    } else {
      return false;
    }
    return true;
  }

 private:
  enum class Then { kStore, kInstall };

  void check(Invocation& inv) {
    auto options = parse_check_arguments(inv.payload().value);
    if (!options.ok()) return inv.reject(options.error().message);
    inv.app().spawn([state = state_, inv, options = std::move(options).value()] {
      const CheckEnvironment env{state->settings, state->current_version, state->platform,
                                 resolve_bundle(*state), state->user_agent};
      auto found = check_for_update(env, options);
      if (!found.ok()) return inv.reject(found.error().message);
      if (!*found) return inv.resolve(nullptr);
      auto resource = std::make_shared<UpdateResource>(std::move(**found));
      store_and_resolve(inv, resource,
                        [resource](uint32_t rid) { return describe_update(resource->update, rid); });
    });
  }

  void download(Invocation& inv, Then then) {
    const std::string_view name = then == Then::kStore ? "download" : "download_and_install";
    auto rid = handle_argument(inv, name, "rid");
    if (!rid.ok()) return inv.reject(rid.error().message);
    auto channel = channel_argument(inv, name);
    if (!channel.ok()) return inv.reject(channel.error().message);
    auto options = parse_download_arguments(inv.payload().value, name);
    if (!options.ok()) return inv.reject(options.error().message);
    auto stored = inv.app().shell()->resources(inv.caller().webview).get<UpdateResource>(*rid);
    if (!stored.ok()) return inv.reject(stored.error().message);

    inv.app().spawn([state = state_, inv, then, stored = std::move(stored).value(),
                     options = std::move(options).value(), channel = std::move(channel).value()] {
      auto package = fetch_verified(*state, stored->update, options, channel);
      if (!package.ok()) return inv.reject(package.error().message);
      if (then == Then::kInstall) {
        return inv.reply(install_verified(*state, *package, stored->update.bundle_location));
      }
      store_and_resolve(inv, std::make_shared<PackageResource>(std::move(package).value()),
                        [](uint32_t rid) { return json(rid); });
    });
  }

  void install(Invocation& inv) {
    constexpr std::string_view kName = "install";
    auto update_rid = handle_argument(inv, kName, "updateRid");
    if (!update_rid.ok()) return inv.reject(update_rid.error().message);
    auto bytes_rid = handle_argument(inv, kName, "bytesRid");
    if (!bytes_rid.ok()) return inv.reject(bytes_rid.error().message);
    ResourceTable& table = inv.app().shell()->resources(inv.caller().webview);
    auto stored = table.get<UpdateResource>(*update_rid);
    if (!stored.ok()) return inv.reject(stored.error().message);
    auto package = table.get<PackageResource>(*bytes_rid);
    if (!package.ok()) return inv.reject(package.error().message);

    inv.app().spawn([state = state_, inv, stored = std::move(stored).value(),
                     package = std::move(package).value(), bytes_rid = *bytes_rid] {
      Status installed = install_verified(*state, package->package, stored->update.bundle_location);
      if (!installed.ok()) return inv.reject(installed.error().message);
      // The package is spent; its handle closes from the main thread, where the tables live.
      inv.app().run_on_main_thread([inv, bytes_rid] {
        Shell* shell = inv.app().shell();
        if (shell->window_label(inv.caller().webview)) {
          (void)shell->resources(inv.caller().webview).take<PackageResource>(bytes_rid);
        }
        inv.resolve(nullptr);
      });
    });
  }

  UpdaterFacilityOptions options_;
  std::shared_ptr<const UpdaterState> state_;
};

}  // namespace

std::unique_ptr<Facility> make_updater_facility(UpdaterFacilityOptions options) {
  return std::make_unique<UpdaterFacility>(std::move(options));
}

}  // namespace webshell::updater

namespace webshell::facilities {

std::unique_ptr<Facility> updater() { return updater::make_updater_facility(); }

}  // namespace webshell::facilities
