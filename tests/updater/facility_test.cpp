// The updater facility's commands on the fake platform, against a loopback update server: handles
// in the caller's resource table, progress on the page's channel, and the texts page scripts see.

#include "facilities/updater/facility.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/shell.hpp"
#include "support/fake_platform.hpp"
#include "updater/support/loopback_server.hpp"
#include "updater/support/minisign_tool.hpp"
#include "updater/support/scratch_directory.hpp"
#include "updater/support/tar_builder.hpp"

namespace webshell::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackServer;
using testing::MinisignKeyPair;
using testing::Request;
using testing::Response;
using testing::ScratchDirectory;
using webshell::testing::FakePlatform;

// The request target a check sends for the configured version 0.1.0 on the linux target, where
// offer places the manifest.
constexpr const char* kManifestPath = "/api/updates/linux/0.1.0";
constexpr uint64_t kChannel = 42;
// The form in which a page passes channel 42; channel_messages looks for callbacks on that same
// id.
const json kOnEvent = "__CHANNEL__:42";

// Whether the facility answered with success, and the JSON value it answered with.
struct Reply {
  bool ok = false;
  json value;
};

class UpdaterFacilityTest : public ::testing::Test {
 protected:
  // Serves whatever the test put in routes_, 404 for the rest.
  LoopbackServer server_{[this](const Request& request) {
    // The server's threads call this while the test thread changes routes, so both sides take
    // routes_mutex_.
    std::lock_guard lock(routes_mutex_);
    auto it = routes_.find(request.target);
    return it == routes_.end() ? Response::status_only(404) : it->second;
  }};
  // Declared before key_ and bundle_, whose initialisers use it; members are initialised in
  // declaration order.
  ScratchDirectory scratch_;
  MinisignKeyPair key_ = testing::minisign_generate(scratch_.path(), "release");
  fs::path bundle_ = scratch_ / "tamlo";
  // Shared with each FakePlatform the shell builds, so the test can drain posted work and read the
  // scripts each window ran.
  std::shared_ptr<FakePlatform::State> platform_ = std::make_shared<FakePlatform::State>();
  std::unique_ptr<Shell> shell_;
  // Points into the facility the shell owns; it is valid only while shell_ lives.
  Facility* facility_ = nullptr;

  void SetUp() override { reset_bundle(); }

  // The bundle starts with an old executable under bin and an old.txt, so a successful install can
  // be recognised by old.txt disappearing and new files appearing.
  void reset_bundle() {
    testing::remove_tree(bundle_);
    fs::create_directories(bundle_ / "bin");
    testing::write_file(bundle_ / "bin" / "tamlo-desktop", "old");
    testing::write_file(bundle_ / "old.txt", "old");
  }

  void TearDown() override {
    // Let the workers finish before the servers and directories they use go away.
    shell_.reset();
  }

  // The endpoint is the loopback server's plain http origin, which start allows; the dialog is
  // turned off.
  json settings(const std::string& pubkey) const {
    return {{"endpoints", {server_.origin() + "/api/updates/{{target}}/{{current_version}}"}},
            {"pubkey", pubkey},
            {"active", true},
            {"dialog", false}};
  }

  // Builds and launches the shell with the updater set up from `config`; the build allows the
  // loopback server's origin over plain http, as the test preset allows its own.
  Status start(const json& config) {
    Context context;
    context.config.product_name = "Tamlo";
    context.config.version = "0.1.0";
    context.config.identifier = "com.tamlo.app";
    context.config.windows = {WindowConfig{}};
    // A null config leaves the updater without any settings at all, which is what
    // WithoutSettingsEveryCheckFailsForWantOfEndpoints relies on.
    if (!config.is_null()) context.config.facility_settings["updater"] = config;
    context.config.allowed_insecure_origin = server_.origin();
    // The install target is the scratch bundle, so installs never touch the test binary's own
    // directory.
    auto facility = make_updater_facility({.bundle_location = bundle_});
    // Kept before the facility is moved into the builder, which leaves the unique pointer empty.
    facility_ = facility.get();
    Builder builder;
    builder.facility(std::move(facility));
    shell_ = std::make_unique<Shell>(std::move(context), std::make_unique<FakePlatform>(platform_),
                                     std::move(builder));
    // A failed launch is returned so tests can compare its text, for example a facility that fails
    // to initialise.
    auto code = shell_->run({});
    if (!code.ok()) return code.take_error();
    return ok();
  }
  void start_with_key(const std::string& pubkey) {
    Status started = start(settings(pubkey));
    // The assertion only leaves this helper; the calling test keeps running after a failed start.
    ASSERT_TRUE(started.ok()) << started.error().message;
  }

  void serve(const std::string& path, Response response) {
    std::lock_guard lock(routes_mutex_);
    routes_[path] = std::move(response);
  }

  // Serves a manifest offering 0.2.0 with `package`, signed by `signer` (the configured key unless
  // given).
  void offer(const fs::path& package, const MinisignKeyPair* signer = nullptr) {
    // The package is signed in prehashed mode, and the manifest carries the signature encoded in
    // base64.
    const std::string signature = testing::minisign_sign(signer ? *signer : key_, package,
                                                         testing::MinisignMode::kPrehashed);
    // The package bytes are served as they are, without the JSON content type of the manifest.
    serve("/pkg.tar.gz", Response{.body = testing::read_file(package)});
    serve(kManifestPath,
          Response::json(json{{"version", "0.2.0"},
                              {"notes", "Faster"},
                              {"platforms",
                               {{"linux-x86_64-app",
                                 {{"url", server_.url("/pkg.tar.gz")},
                                  {"signature", testing::base64(signature)}}}}}}
                             .dump()));
  }

  fs::path package(const std::vector<testing::TarEntry>& entries) {
    // Every call writes the same file, so a later package replaces the earlier one.
    const fs::path path = scratch_ / "package.tar.gz";
    testing::write_tar_gz(path, entries);
    return path;
  }
  fs::path good_package() {
    // The archive holds one top directory whose contents become the bundle; the executable's 0755
    // mode lets the install test check that the owner's execute bit survives.
    return package({testing::directory("tamlo-0.2.0"),
                    testing::file("tamlo-0.2.0/bin/tamlo-desktop", "#!/bin/sh\n", 0755),
                    testing::file("tamlo-0.2.0/new.txt", "new")});
  }

  // Dereferenced without a check, so the window with this label must already exist.
  uint64_t webview(const char* label = "main") const { return *platform_->id_of(label); }

  // Calls plugin:updater|`command` as the page in `label` would and waits for the reply, running
  // what the workers post to the main thread meanwhile.
  Reply call(const std::string& command, json args, const char* label = "main") {
    struct Slot {
      std::mutex mutex;
      std::optional<Reply> reply;
    };
    // Held in a shared pointer so the callback can still write to it if it fires after this call
    // has given up waiting.
    auto slot = std::make_shared<Slot>();
    Caller caller{label, label, server_.url("/app"), webview(label)};
    Invocation invocation("plugin:updater|" + command, Payload{.value = std::move(args)},
                          std::move(caller), shell_.get(), [slot](bool ok, json value) {
                            std::lock_guard lock(slot->mutex);
                            slot->reply = Reply{ok, std::move(value)};
                          });
    // handle returns false for a command the facility does not know.
    EXPECT_TRUE(facility_->handle(command, invocation)) << command;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Replies and events reach the test only through work posted to the main thread, so without
      // draining here the reply would never arrive.
      platform_->drain();
      {
        std::lock_guard lock(slot->mutex);
        if (slot->reply) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Runs anything posted after the reply was seen, such as channel scripts, before the caller
    // inspects them.
    platform_->drain();
    std::lock_guard lock(slot->mutex);
    if (!slot->reply) ADD_FAILURE() << command << ": no reply";
    return slot->reply.value_or(Reply{false, "no reply"});
  }

  // The messages delivered on the test's channel, in order.
  std::vector<json> channel_messages(const char* label = "main") {
    // Each channel message is a script that calls runCallback with the channel id and an envelope
    // holding an index and the message.
    const std::string prefix =
        "window.__webshell__&&window.__webshell__.runCallback(" + std::to_string(kChannel) + ",";
    std::vector<json> messages;
    for (const std::string& script : platform_->find(label)->scripts) {
      if (!script.starts_with(prefix) || !script.ends_with(");")) continue;
      // Strips the prefix and the trailing ");" to leave the envelope JSON.
      const json envelope =
          json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
      // Indexes must count up from 0 without gaps, so a lost or reordered message fails the test.
      EXPECT_EQ(envelope["index"], messages.size());
      messages.push_back(envelope["message"]);
    }
    return messages;
  }

  // Counts the handles held in that web view's resource table.
  size_t table_size(const char* label = "main") { return shell_->resources(webview(label)).size(); }

  // Checks, expecting an update; returns its rid.
  uint32_t checked_update() {
    Reply reply = call("check", json::object());
    EXPECT_TRUE(reply.ok) << reply.value;
    // Returns 0 when no update came back, so the failing expectation above is reported instead of
    // a crash.
    return reply.value.is_object() ? reply.value["rid"].get<uint32_t>() : 0;
  }

  std::mutex routes_mutex_;
  std::map<std::string, Response> routes_;
};

// Each case starts a fresh shell on fresh platform state; the empty object case stands for the
// default settings with an empty key.
TEST_F(UpdaterFacilityTest, SetUpFromTheConfiguration) {
  struct Case {
    const char* name;
    json config;  // "ENDPOINT" stands for the loopback server's endpoint template
    std::optional<std::string> launch_error;
  } cases[] = {
      {"the loopback origin that the build allows", json::object(), std::nullopt},
      {"an endpoint elsewhere over http",
       {{"endpoints", {"http://example.com/api/updates/{{target}}"}}, {"pubkey", ""}},
       "failed to initialize facility `updater`: The configured updater endpoint must use a secure "
       "protocol like `https`."},
      {"the dangerous setting allows any http endpoint",
       {{"endpoints", {"http://example.com/u"}},
        {"pubkey", ""},
        {"dangerous-insecure-transport-protocol", true}},
       std::nullopt},
      {"no key", {{"endpoints", json::array()}}, "failed to initialize facility `updater`: missing field `pubkey`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old shell is reset before its platform state is replaced, so its workers finish first.
    shell_.reset();
    platform_ = std::make_shared<FakePlatform::State>();
    // json::object() is empty, so the first case runs with settings(""), whose endpoint is the
    // loopback origin.
    Status started = start(c.config.empty() ? settings("") : c.config);
    if (c.launch_error) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().message, *c.launch_error);
    } else {
      EXPECT_TRUE(started.ok()) << started.error().message;
    }
  }
}

TEST_F(UpdaterFacilityTest, WithoutSettingsEveryCheckFailsForWantOfEndpoints) {
  // Launching without updater settings succeeds; the lack of endpoints shows only when a check is
  // made.
  ASSERT_TRUE(start(nullptr).ok());
  Reply reply = call("check", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Updater does not have any endpoints set.");
}

TEST_F(UpdaterFacilityTest, CheckStoresEachUpdateUnderANewHandle) {
  start_with_key(key_.configured());
  offer(good_package());
  Reply first = call("check", json::parse(R"({"headers": [["X-Channel", "beta"]]})"));
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value["currentVersion"], "0.1.0");
  EXPECT_EQ(first.value["version"], "0.2.0");
  EXPECT_EQ(first.value["body"], "Faster");
  // A manifest without a date is described with a null date.
  EXPECT_EQ(first.value["date"], nullptr);
  EXPECT_EQ(first.value["rawJson"]["platforms"]["linux-x86_64-app"]["url"],
            server_.url("/pkg.tar.gz"));
  Reply second = call("check", json::object());
  ASSERT_TRUE(second.ok) << second.value;
  // A second check of the same update gets its own handle, and both stay in the table.
  EXPECT_NE(first.value["rid"], second.value["rid"]);
  EXPECT_EQ(table_size(), 2u);

  const Request request = server_.requests().front();
  EXPECT_EQ(request.target, kManifestPath);
  EXPECT_EQ(request.header("x-channel"), "beta");
  // The check sends the facility's own user agent.
  EXPECT_EQ(request.header("user-agent"), "webshell-updater/0.1.0");
}

// All cases share one shell, and each case replaces the manifest route. No case stores an update,
// so the table ends empty.
TEST_F(UpdaterFacilityTest, CheckAnswers) {
  start_with_key(key_.configured());
  struct Case {
    const char* name;
    Response manifest_response;
    json args;
    Reply expected;
  } cases[] = {
      {"204: no update", Response::status_only(204), json::object(), {true, nullptr}},
      {"not newer", Response::json(R"({"version":"0.1.0","url":"https://x/p","signature":"s"})"),
       json::object(), {true, nullptr}},
      {"every endpoint non-2xx", Response::status_only(500), json::object(),
       {false, "Could not fetch a valid release JSON from the remote"}},
      {"manifest without version", Response::json(R"({"url":"https://x/p"})"), json::object(),
       {false, "missing field `version`"}},
      {"a bad header name", Response::status_only(204), json::parse(R"({"headers": [["bad name", "x"]]})"),
       {false, "invalid HTTP header name"}},
      {"a timeout of the wrong type", Response::status_only(204), {{"timeout", "soon"}},
       {false,
        "invalid args `timeout` for command `check`: invalid type: string \"soon\", expected u64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(kManifestPath, c.manifest_response);
    Reply reply = call("check", c.args);
    EXPECT_EQ(reply.ok, c.expected.ok);
    EXPECT_EQ(reply.value, c.expected.value);
  }
  EXPECT_EQ(table_size(), 0u);
}

TEST_F(UpdaterFacilityTest, DownloadReportsProgressThenInstallReplacesTheBundle) {
  start_with_key(key_.configured());
  const fs::path pkg = good_package();
  offer(pkg);
  const uint32_t update = checked_update();

  // A successful download answers with the package's handle, a plain unsigned number.
  Reply downloaded = call("download", {{"rid", update}, {"onEvent", kOnEvent}});
  ASSERT_TRUE(downloaded.ok) << downloaded.value;
  ASSERT_TRUE(downloaded.value.is_number_unsigned());
  const std::vector<json> messages = channel_messages();
  ASSERT_GE(messages.size(), 3u);
  // The content length in Started equals the size of the archive file that was served.
  EXPECT_EQ(messages.front(), (json{{"event", "Started"},
                                    {"data", {{"contentLength", fs::file_size(pkg)}}}}));
  uint64_t received = 0;
  // Every message between the first and the last must be Progress, and their chunk lengths must
  // add up to the file size.
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    received += messages[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, fs::file_size(pkg));
  EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));
  // Downloading alone leaves the bundle as it was.
  EXPECT_EQ(testing::read_file(bundle_ / "bin" / "tamlo-desktop"), "old");  // not yet installed

  const json install_args = {{"updateRid", update}, {"bytesRid", downloaded.value}};
  // install takes both handles: the update for its details and the package for the bytes.
  Reply installed = call("install", install_args);
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(installed.value, nullptr);
  EXPECT_EQ(testing::read_file(bundle_ / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(bundle_ / "old.txt"));
  // The execute bit from the archive's 0755 mode is kept on the installed executable.
  EXPECT_EQ(fs::status(bundle_ / "bin" / "tamlo-desktop").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // Nothing of the work is left beside the bundle.
  for (const auto& entry : fs::directory_iterator(scratch_.path())) {
    // Any leftover whose name contains .tamlo. in the scratch directory would be work the install
    // failed to remove.
    EXPECT_EQ(entry.path().filename().string().find(".tamlo."), std::string::npos) << entry.path();
  }

  // The package handle is spent; the update handle stays and can be downloaded again.
  Reply again = call("install", install_args);
  EXPECT_FALSE(again.ok);
  // The failed install names the spent package handle in its text.
  EXPECT_EQ(again.value, "The resource id " + downloaded.value.dump() + " is invalid.");
  // The update handle remains valid, so the same update can be downloaded again.
  Reply redownloaded = call("download", {{"rid", update}, {"onEvent", kOnEvent}});
  EXPECT_TRUE(redownloaded.ok) << redownloaded.value;
}

TEST_F(UpdaterFacilityTest, DownloadFailuresLeaveNoHandle) {
  MinisignKeyPair other = testing::minisign_generate(scratch_.path(), "other");
  struct Case {
    const char* name;
    bool configured_key;          // else the empty key of the shipped configuration
    const MinisignKeyPair* signer;  // nullptr: the configured key
    bool package_missing;
    std::string text;
    // With a bad signature Finished is still sent, so the signature is checked only after the
    // whole package arrives; a 404 fails before any event.
    bool finished;  // Finished was sent before the failure
  } cases[] = {
      {"the empty key of the shipped configuration", false, nullptr, false,
       "Invalid encoding in minisign data", true},
      {"signed with another key", true, &other, false,
       "The signature was created with a different key than the one provided", true},
      {"the package is not there", true, nullptr, true,
       "`Download request failed with status: 404 Not Found`", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.reset();
    platform_ = std::make_shared<FakePlatform::State>();
    start_with_key(c.configured_key ? key_.configured() : "");
    offer(good_package(), c.signer);
    if (c.package_missing) serve("/pkg.tar.gz", Response::status_only(404));
    const uint32_t update = checked_update();
    // Both commands fail with the same text in each case.
    for (const char* command : {"download", "download_and_install"}) {
      SCOPED_TRACE(command);
      Reply reply = call(command, {{"rid", update}, {"onEvent", kOnEvent}});
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, c.text);
      const std::vector<json> messages = channel_messages();
      const bool finished = !messages.empty() && messages.back() == json{{"event", "Finished"}};
      EXPECT_EQ(finished, c.finished);
      // Clearing the window's scripts lets the next command's messages be read, and their indexes
      // checked, from 0 on their own.
      platform_->find("main")->scripts.clear();
    }
    // The failed downloads leave no package handle behind, and the bundle is untouched.
    EXPECT_EQ(table_size(), 1u);  // the update only
    EXPECT_EQ(testing::read_file(bundle_ / "old.txt"), "old");
  }
}

TEST_F(UpdaterFacilityTest, HandlesOfTheWrongKindOrWebViewAreInvalid) {
  start_with_key(key_.configured());
  offer(good_package());
  // A second window, whose resource table is separate from that of main.
  ASSERT_TRUE(shell_->create_window(WindowConfig{.label = "other"}).ok());
  const uint32_t update = checked_update();
  Reply downloaded = call("download", {{"rid", update}, {"onEvent", kOnEvent}});
  ASSERT_TRUE(downloaded.ok) << downloaded.value;
  const uint32_t bytes = downloaded.value.get<uint32_t>();
  auto invalid = [](uint32_t rid) { return "The resource id " + std::to_string(rid) + " is invalid."; };

  struct Case {
    const char* name;
    const char* command;
    json args;
    const char* caller;
    std::string text;
  } cases[] = {
      {"unknown update", "download", {{"rid", 999}, {"onEvent", kOnEvent}}, "main", invalid(999)},
      {"a package is no update", "download", {{"rid", bytes}, {"onEvent", kOnEvent}}, "main",
       invalid(bytes)},
      {"an update is no package", "install", {{"updateRid", update}, {"bytesRid", update}}, "main",
       invalid(update)},
      {"an update is looked up first", "install", {{"updateRid", bytes}, {"bytesRid", 999}},
       "main", invalid(bytes)},
      {"another web view's handles", "install", {{"updateRid", update}, {"bytesRid", bytes}},
       "other", invalid(update)},
      {"missing rid", "download", {{"onEvent", kOnEvent}}, "main",
       "invalid args `rid` for command `download`: command download missing required key rid"},
      {"negative rid", "download_and_install", {{"rid", -1}, {"onEvent", kOnEvent}}, "main",
       "invalid args `rid` for command `download_and_install`: invalid value: integer `-1`, "
       "expected u32"},
      {"not a channel", "download", {{"rid", update}, {"onEvent", "x"}}, "main",
       "invalid args `onEvent` for command `download`: expected a channel"},
      {"missing bytesRid", "install", {{"updateRid", update}}, "main",
       "invalid args `bytesRid` for command `install`: command install missing required key "
       "bytesRid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = call(c.command, c.args, c.caller);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.text);
  }
  EXPECT_EQ(testing::read_file(bundle_ / "old.txt"), "old");
  // The update and the package from before the loop are both still held.
  EXPECT_EQ(table_size(), 2u);
}

TEST_F(UpdaterFacilityTest, DownloadAndInstall) {
  struct Case {
    const char* name;
    std::vector<testing::TarEntry> entries;
    // When set, a CMakeCache.txt is written into the bundle so that it looks like a build
    // directory.
    bool build_tree;
    // The text "any" marks a failure whose wording is not checked.
    std::optional<std::string> text;  // nullopt: installed
  } cases[] = {
      {"a good package",
       {testing::file("other-name/bin/tamlo-desktop", "new", 0755),
        testing::file("other-name/new.txt", "new")},
       false, std::nullopt},
      {"an entry that climbs out", {testing::file("t/../../escape.txt", "x")}, false, "any"},
      {"a build directory is no bundle", {testing::file("t/new.txt", "new")}, true,
       std::string(kBuildTreeText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.reset();
    platform_ = std::make_shared<FakePlatform::State>();
    reset_bundle();
    // With this file present, install refuses the directory and reports kBuildTreeText.
    if (c.build_tree) testing::write_file(bundle_ / "CMakeCache.txt", "");
    start_with_key(key_.configured());
    offer(package(c.entries));
    const uint32_t update = checked_update();
    Reply reply = call("download_and_install", {{"rid", update}, {"onEvent", kOnEvent}});
    const std::vector<json> messages = channel_messages();
    ASSERT_FALSE(messages.empty());
    // The transfer finishes before installing starts, so Finished is sent even when the install
    // then fails.
    EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));
    if (!c.text) {
      EXPECT_TRUE(reply.ok) << reply.value;
      EXPECT_EQ(reply.value, nullptr);
      EXPECT_EQ(testing::read_file(bundle_ / "new.txt"), "new");
      EXPECT_FALSE(fs::exists(bundle_ / "old.txt"));
    } else {
      EXPECT_FALSE(reply.ok);
      if (*c.text != "any") {
        EXPECT_EQ(reply.value, *c.text);
      }
      EXPECT_EQ(testing::read_file(bundle_ / "old.txt"), "old");
      // The entry that climbs out of the package must not appear beside the bundle.
      EXPECT_FALSE(fs::exists(scratch_ / "escape.txt"));
    }
    // Whether it succeeds or fails, only the update's handle remains.
    EXPECT_EQ(table_size(), 1u);  // download_and_install keeps no package handle
  }
}

}  // namespace
}  // namespace webshell::updater
