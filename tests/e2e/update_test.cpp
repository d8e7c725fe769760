// Self-update of the real application: the page checks, downloads with progress and installs; the
// package is verified with the test build's key and replaces a copy of the bundle that the running
// program was started from (never the build tree).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "core/base64.hpp"
#include "support/harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using webshell::testing::HttpRequest;
using webshell::testing::HttpResponse;

const fs::path kTestKey = fs::path(TAMLO_SOURCE_DIR) / "tests/data/update-key/test-only.key";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Runs a tool to completion with its output discarded; true when it exits with status 0.
bool run(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The page's side: check, download with a channel collecting the messages, install; reports all.
constexpr const char* kPageScript = R"js(
(async function () {
  const w = window.__webshell__;
  const events = [];
  const out = {type: 'update', events: events};
  try {
    out.update = await w.invoke('plugin:updater|check', {});
    const channel = new w.Channel(function (m) { events.push(m); });
    out.bytesRid = await w.invoke('plugin:updater|download', {rid: out.update.rid, onEvent: channel});
    out.installed = await w.invoke('plugin:updater|install',
                                   {updateRid: out.update.rid, bytesRid: out.bytesRid});
  } catch (e) {
    out.error = e;
  }
  report(out);
})();
)js";

class UpdateE2E : public E2ETest {
 protected:
  void SetUp() override {
    // The bundle is what `cmake --install` lays out: bin/ and the web extension under lib/.
    const fs::path build_bin = fs::path(TAMLO_APP_BINARY).parent_path();
    fs::create_directories(bundle_ / "bin");
    fs::copy(TAMLO_APP_BINARY, bundle_ / "bin/tamlo-desktop");
    fs::create_directories(bundle_ / "lib");
    fs::copy(build_bin / "../lib/tamlo-desktop", bundle_ / "lib/tamlo-desktop",
             fs::copy_options::recursive);
    write_file(bundle_ / "share/tamlo-desktop/VERSION", "0.1.0\n");
    server_.set_page_script(kPageScript);
  }

  void TearDown() override {
    E2ETest::TearDown();
    fs::remove_all(dir_);
  }

  // Packs a 0.2.0 bundle under a top-level directory of another name, signs it with minisign and
  // the given secret key, and serves it with a manifest.
  void publish(const fs::path& secret_key) {
    const fs::path stage = dir_ / "stage/tamlo-desktop-0.2.0-linux-x86_64";
    write_file(stage / "bin/tamlo-desktop", "#!/bin/sh\necho 0.2.0\n", fs::perms(0755));
    write_file(stage / "share/tamlo-desktop/VERSION", "0.2.0\n");
    const fs::path package = dir_ / "tamlo-desktop-0.2.0.tar.gz";
    ASSERT_TRUE(run({"/bin/tar", "-C", (dir_ / "stage").string(), "-czf", package.string(),
                     stage.filename().string()}));
    ASSERT_TRUE(run({"/usr/bin/minisign", "-S", "-s", secret_key.string(), "-m", package.string(),
                     "-x", (dir_ / "package.sig").string(), "-t", "tamlo-desktop 0.2.0"}));
    const std::string signature = read_file(dir_ / "package.sig");
    const json manifest = {
        {"version", "0.2.0"},
        {"notes", "The second release"},
        {"pub_date", "2025-01-02T03:04:05Z"},
        {"platforms",
         {{"linux-x86_64-app",
           {{"url", server_.origin() + "/downloads/tamlo-desktop-0.2.0.tar.gz"},
            {"signature", webshell::base64_encode(std::span(
                              reinterpret_cast<const uint8_t*>(signature.data()), signature.size()))}}}}}};
    server_.route("/api/updates/linux/0.1.0", [manifest](const HttpRequest&) {
      return HttpResponse::text(manifest.dump(), "application/json");
    });
    const std::string bytes = read_file(package);
    server_.route("/downloads/tamlo-desktop-0.2.0.tar.gz", [bytes](const HttpRequest&) {
      return HttpResponse::text(bytes, "application/gzip");
    });
  }

  // Starts the bundle's copy of the application and waits for the page's report.
  json update_report() {
    app_ = desktop_->spawn({(bundle_ / "bin/tamlo-desktop").string()}, {}, "tamlo-bundle");
    auto report = server_.wait_for_type("update", 60s);
    if (!report) ADD_FAILURE() << "no update report; stderr: " << app_.stderr_text();
    app_.stop();
    return report.value_or(json::object());
  }

  fs::path dir_ = make_temp_dir("tamlo-update");
  fs::path bundle_ = dir_ / "opt/tamlo-desktop";
  Process app_;
};

TEST_F(UpdateE2E, ChecksDownloadsWithProgressAndReplacesTheBundle) {
  publish(kTestKey);
  const json report = update_report();
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["update"]["currentVersion"], "0.1.0");
  EXPECT_EQ(report["update"]["version"], "0.2.0");
  EXPECT_EQ(report["update"]["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(report["update"]["body"], "The second release");
  EXPECT_TRUE(report["bytesRid"].is_number_unsigned());
  EXPECT_EQ(report["installed"], nullptr);

  const json& events = report["events"];
  const uint64_t size = fs::file_size(dir_ / "tamlo-desktop-0.2.0.tar.gz");
  ASSERT_GE(events.size(), 3u) << events.dump();
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  uint64_t received = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, size);
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));

  // The new bundle sits under the installed bundle's name, executables still executable, and the
  // old one and the work directories are gone.
  EXPECT_EQ(read_file(bundle_ / "share/tamlo-desktop/VERSION"), "0.2.0\n");
  EXPECT_EQ(read_file(bundle_ / "bin/tamlo-desktop"), "#!/bin/sh\necho 0.2.0\n");
  EXPECT_EQ(fs::status(bundle_ / "bin/tamlo-desktop").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(bundle_ / "lib"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(bundle_.parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"tamlo-desktop"});
}

TEST_F(UpdateE2E, APackageSignedWithAnotherKeyIsRefusedAfterFinished) {
  const fs::path other = dir_ / "other.key";
  ASSERT_TRUE(run({"/usr/bin/minisign", "-G", "-W", "-p", (dir_ / "other.pub").string(), "-s",
                   other.string()}));
  publish(other);
  const json report = update_report();
  EXPECT_EQ(report["error"], "The signature was created with a different key than the one provided");
  EXPECT_FALSE(report.contains("bytesRid"));
  ASSERT_FALSE(report["events"].empty());
  EXPECT_EQ(report["events"].back(), (json{{"event", "Finished"}}));
  EXPECT_EQ(read_file(bundle_ / "share/tamlo-desktop/VERSION"), "0.1.0\n");
  EXPECT_TRUE(fs::exists(bundle_ / "lib"));
}

}  // namespace
}  // namespace e2e
