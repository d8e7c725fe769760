// The demo as a new user runs it: the stand-in web server (tools/standin/server.mjs) serves the
// demo web application and a newer release published the way scripts/run publishes it (the next
// patch version of this build, packed from an installed bundle, signed with the release tool); an
// installed copy of the application shows the demo, whose update panel is clicked through: check,
// install with progress. The copy is replaced, and its next launch asks for updates as the new
// version.
//
// The test server stays at the compiled-in origin and passes the demo's files and the update
// protocol through to the stand-in, adding a small driver script to /app that presses the panel's
// buttons and reports what the panel showed.

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "support/harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using webshell::testing::HttpRequest;
using webshell::testing::HttpResponse;

const fs::path kSourceDir = TAMLO_SOURCE_DIR;
const std::string kPackageName = std::string("tamlo-desktop-") + TAMLO_NEXT_VERSION + "-linux-" +
#if defined(__aarch64__)
                                 "aarch64";
#else
                                 "x86_64";
#endif

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Presses "Check for updates", then "Install update" when one is offered, recording the panel's
// states and the progress bar; reports everything once the panel settles.
constexpr const char* kDriverScript = R"js(
(function () {
  const $ = (id) => document.getElementById(id);
  const out = {type: 'demo', run: RUN, states: [], progress: []};
  const waitFor = (test, what, ms) => new Promise((resolve, reject) => {
    const start = Date.now();
    (function poll() {
      const value = test();
      if (value) return resolve(value);
      if (Date.now() - start > ms) return reject(new Error('timed out waiting for ' + what));
      setTimeout(poll, 25);
    })();
  });
  async function drive() {
    await waitFor(() => document.readyState === 'complete', 'the page', 20000);
    const panel = $('update-panel');
    const progress = $('update-progress');
    new MutationObserver(() => {
      out.states.push({state: panel.dataset.state, status: $('update-status').textContent});
    }).observe(panel, {attributes: true, attributeFilter: ['data-state']});
    new MutationObserver(() => {
      out.progress.push({value: progress.getAttribute('value'), max: progress.getAttribute('max'),
                         text: $('update-bytes').textContent});
    }).observe(progress, {attributes: true, attributeFilter: ['value', 'max']});
    const pill = $('status');
    await waitFor(() => pill.classList.contains('pill-ok') || pill.classList.contains('pill-bad'),
                  'the desktop connection', 20000);
    out.connection = pill.textContent;
    $('update-check').click();
    const settled = (states) => states.includes(panel.dataset.state) && panel.dataset.state;
    out.checked = {state: await waitFor(() => settled(['available', 'none', 'error']), 'the check', 30000),
                   status: $('update-status').textContent,
                   version: $('update-version').textContent};
    if (out.checked.state !== 'available' || !INSTALL) return;
    $('update-install').click();
    out.installed = {state: await waitFor(() => settled(['installed', 'error']), 'the install', 90000),
                     status: $('update-status').textContent};
  }
  drive().catch((e) => { out.error = String(e); })
      .finally(() => fetch('/report', {method: 'POST', body: JSON.stringify(out)}));
})();
)js";

size_t append_to_string(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t keep_content_type(char* data, size_t size, size_t count, void* target) {
  std::string line(data, size * count);
  if (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) {
    line = line.substr(13);
    line.erase(0, line.find_first_not_of(' '));
    line.erase(line.find_last_not_of("\r\n") + 1);
    *static_cast<std::string*>(target) = line;
  }
  return size * count;
}

// GET `origin` + `target` with libcurl, as a response for the page.
HttpResponse fetch(const std::string& origin, const std::string& target) {
  HttpResponse response;
  CURL* curl = curl_easy_init();
  std::string type;
  curl_easy_setopt(curl, CURLOPT_URL, (origin + target).c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keep_content_type);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &type);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const CURLcode rc = curl_easy_perform(curl);
  long status = 502;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  response.status = static_cast<int>(status);
  response.reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Other";
  if (!type.empty()) response.headers.emplace_back("Content-Type", type);
  return response;
}

class DemoE2E : public E2ETest {
 protected:
  void SetUp() override {
    // The installed bundle that the user runs, and the newer release's bundle staged beside it.
    ASSERT_NO_FATAL_FAILURE(install_bundle(bundle_));
    const fs::path stage = dir_ / "stage" / kPackageName;
    ASSERT_NO_FATAL_FAILURE(install_bundle(stage));
    fs::copy_file(TAMLO_NEXT_BINARY, stage / "bin/tamlo-desktop",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(tool({"/usr/bin/strip", (stage / "bin/tamlo-desktop").string()}));
    next_binary_ = read_file(stage / "bin/tamlo-desktop");
    const fs::path package = dir_ / (kPackageName + ".tar.gz");
    ASSERT_TRUE(tool(
        {"/bin/tar", "-C", (dir_ / "stage").string(), "-czf", package.string(), kPackageName}));

    // Published as scripts/run publishes it, with the test build's key as the development key.
    const fs::path keys = dir_ / "keys";
    fs::create_directories(keys);
    fs::copy_file(kSourceDir / "tests/data/update-key/test-only.key", keys / "dev.key");
    fs::copy_file(kSourceDir / "tests/data/update-key/test-only.pub", keys / "dev.pub");
    ASSERT_TRUE(tool({"/bin/bash", (kSourceDir / "tools/standin/make-dev-release").string(),
                      "publish", "--tool", TAMLO_RELEASE_TOOL, "--keys", keys.string(),
                      "--releases", (dir_ / "releases").string(), "--origin", server_.origin(),
                      "--version", TAMLO_NEXT_VERSION, "--package", package.string(), "--notes",
                      "A newer demo release"}));
    ASSERT_NO_FATAL_FAILURE(start_standin());

    const std::vector<std::string> passed = {
        "/app/app.js",
        "/app/app.css",
        "/web-api/tamlo-web-api.js",
        std::string("/api/updates/linux/") + TAMLO_APP_VERSION,
        std::string("/api/updates/linux/") + TAMLO_NEXT_VERSION,
        "/releases/" + kPackageName + ".tar.gz"};
    for (const auto& path : passed) {
      server_.route(path, [this](const HttpRequest& req) {
        {
          std::lock_guard lock(requests_mutex_);
          requests_.push_back(req.path);
        }
        return fetch(standin_origin_, req.target);
      });
    }
    server_.route("/app", [this](const HttpRequest& req) {
      HttpResponse page = fetch(standin_origin_, req.target);
      const size_t end = page.body.rfind("</body>");
      if (end != std::string::npos) {
        page.body.insert(end, "<script src=\"/app/demo-driver.js\"></script>\n");
      }
      return page;
    });
    server_.route("/app/demo-driver.js", [this](const HttpRequest&) {
      const std::string settings = "const RUN = " + std::to_string(run_.load()) +
                                   ", INSTALL = " + (install_ ? "true" : "false") + ";\n";
      return HttpResponse::text(settings + kDriverScript, "text/javascript; charset=utf-8");
    });
  }

  void TearDown() override {
    E2ETest::TearDown();
    standin_.stop();
    if (HasFailure()) std::fprintf(stderr, "stand-in:\n%s\n", standin_.stderr_text().c_str());
    fs::remove_all(dir_);
  }

  // `cmake --install` of this build, stripped as the package target strips it.
  void install_bundle(const fs::path& prefix) {
    ASSERT_TRUE(tool({TAMLO_CMAKE_COMMAND, "--install", TAMLO_BINARY_DIR, "--strip", "--prefix",
                      prefix.string()}));
  }

  bool tool(const std::vector<std::string>& argv) {
    Process process = desktop_->spawn(argv, {}, "tool");
    const auto status = process.wait(120s);
    if (status != 0) {
      ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " failed:\n"
                    << process.stdout_text() << process.stderr_text();
    }
    return status == 0;
  }

  // The stand-in on a free loopback port; it prints its address once it listens.
  void start_standin() {
    standin_ = desktop_->spawn(
        {"/usr/bin/node", (kSourceDir / "tools/standin/server.mjs").string(), "--port", "0",
         "--root", kSourceDir.string(), "--releases", (dir_ / "releases").string(), "--verbose"},
        {}, "standin");
    const std::regex listening(R"(standin: (http://127\.0\.0\.1:[0-9]+)/app)");
    for (int i = 0; i < 200 && standin_origin_.empty(); ++i) {
      std::smatch match;
      const std::string out = standin_.stdout_text();
      if (std::regex_search(out, match, listening)) standin_origin_ = match[1];
      if (!standin_.running()) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(standin_origin_.empty())
        << "the stand-in did not start: " << standin_.stderr_text();
    ASSERT_EQ(fetch(standin_origin_, "/web-api/tamlo-web-api.js").status, 200)
        << "the web client is not built: run scripts/web-api build";
  }

  // Launches the installed copy and returns the driver's report.
  json run_demo(bool install) {
    install_ = install;
    const int run = ++run_;
    Process app = desktop_->spawn({(bundle_ / "bin/tamlo-desktop").string()}, {}, "tamlo-bundle");
    auto report = server_.wait_for(
        [run](const json& r) {
          return r.is_object() && r.value("type", "") == "demo" && r.value("run", 0) == run;
        },
        120s);
    if (!report) {
      ADD_FAILURE() << "no report from the demo (launch " << run
                    << "); stderr: " << app.stderr_text();
      desktop_->screenshot(std::string(TAMLO_E2E_ARTIFACTS) + "/DemoE2E.launch-" +
                           std::to_string(run) + ".png");
    }
    app.stop();
    // Kept in the test's XML/JSON output: what the panel went through.
    RecordProperty("launch-" + std::to_string(run), report.value_or(json::object()).dump());
    return report.value_or(json::object());
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(requests_mutex_);
    return requests_;
  }

  fs::path dir_ = make_temp_dir("tamlo-demo");
  fs::path bundle_ = dir_ / "opt/tamlo-desktop";
  std::string next_binary_;
  Process standin_;
  std::string standin_origin_;
  std::atomic<bool> install_{true};
  std::atomic<int> run_{0};
  std::mutex requests_mutex_;
  std::vector<std::string> requests_;
};

TEST_F(DemoE2E, TheUpdatePanelInstallsTheNewerReleaseAndTheNextLaunchRunsIt) {
  const std::string next = TAMLO_NEXT_VERSION;
  const json first = run_demo(true);
  ASSERT_FALSE(first.contains("error")) << first.dump(1);
  EXPECT_EQ(first["connection"], "Connected to Tamlo desktop");
  EXPECT_EQ(first["checked"]["state"], "available") << first.dump(1);
  EXPECT_EQ(first["checked"]["version"], "Version " + next);
  EXPECT_EQ(first["checked"]["status"],
            "Version " + next + " is available (you have " + TAMLO_APP_VERSION + ").");
  EXPECT_EQ(first["installed"]["state"], "installed") << first.dump(1);
  EXPECT_EQ(first["installed"]["status"],
            "Version " + next + " is installed. Restart Tamlo to use it.");

  // The bar filled with the package's bytes: it had the size as its maximum, showed bytes received
  // on the way, and ended full.
  const uint64_t size = fs::file_size(dir_ / "releases" / (kPackageName + ".tar.gz"));
  const json& progress = first["progress"];
  bool sized = false, partial = false;
  for (const auto& step : progress) {
    if (step["max"] == std::to_string(size)) sized = true;
    if (step["text"].get<std::string>().find(" of ") != std::string::npos) partial = true;
  }
  EXPECT_TRUE(sized) << progress.dump(1);
  EXPECT_TRUE(partial) << progress.dump(1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["value"], progress.back()["max"]);
  std::vector<std::string> states;
  for (const auto& s : first["states"]) states.push_back(s["state"]);
  EXPECT_NE(std::find(states.begin(), states.end(), "downloading"), states.end());
  EXPECT_EQ(states.back(), "installed");

  // The copy now holds the newer build, under its own name, with nothing left beside it.
  EXPECT_TRUE(read_file(bundle_ / "bin/tamlo-desktop") == next_binary_);
  EXPECT_TRUE(fs::exists(bundle_ / "lib/tamlo-desktop/web-extensions"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(bundle_.parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"tamlo-desktop"});

  // Its next launch asks the update server as the new version, which has nothing newer for it.
  const json second = run_demo(false);
  ASSERT_FALSE(second.contains("error")) << second.dump(1);
  EXPECT_EQ(second["connection"], "Connected to Tamlo desktop");
  EXPECT_EQ(second["checked"]["state"], "none") << second.dump(1);
  EXPECT_EQ(second["checked"]["status"], "Tamlo is up to date.");
  const auto asked = requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/api/updates/linux/" + next), asked.end());
}

}  // namespace
}  // namespace e2e
