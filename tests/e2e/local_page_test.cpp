// The local page in the real web view, watched through tamlo-desktop-probe (the application with a
// probe, see probe/tamlo_desktop_probe.cpp): the policy the web view enforces from the page's
// header, the nonce of its style, the hash of its inline script, and how it leaves for /app.

#include <sstream>

#include "core/csp.hpp"
#include "support/harness.hpp"
#include "webshell/asset_table.hpp"

const webshell::AssetTable& tamlo_e2e_probe_assets();

namespace e2e {
namespace {

// The script hash the build recorded for a page of `table`.
std::string recorded_script_hash(const webshell::AssetTable& table, std::string_view key) {
  for (const auto& asset : table.assets) {
    if (asset.key == key && asset.script_hashes.size() == 1)
      return std::string(asset.script_hashes[0]);
  }
  ADD_FAILURE() << "no page " << key << " with one inline script";
  return {};
}

// Reports of the probe: one JSON object per line of the application's standard output.
std::vector<json> probe_reports(App& app) {
  std::vector<json> reports;
  std::istringstream lines(app.process().stdout_text());
  for (std::string line; std::getline(lines, line);) {
    json report = json::parse(line, nullptr, false);
    if (report.is_object()) reports.push_back(std::move(report));
  }
  return reports;
}

std::vector<json> probe_reports(App& app, const std::string& type, const std::string& page) {
  std::vector<json> matching;
  for (auto& r : probe_reports(app)) {
    if (r.value("type", "") == type && r.value("page", "") == page)
      matching.push_back(std::move(r));
  }
  return matching;
}

// The test page at /app walks through `pages` (local addresses), one per visit, and reports where
// each visit arrived; the local pages send it back to /app by themselves.
std::string visit_each(const std::vector<std::string>& pages) {
  return "const plan = " + json(pages).dump() + R"js(;
const step = Number(sessionStorage.getItem('step') || 0);
report({type: 'arrived', step, href: location.href}).then(() => {
  if (step < plan.length) {
    sessionStorage.setItem('step', String(step + 1));
    location.href = plan[step];
  }
});
)js";
}

// The sources of one directive of a policy header.
std::vector<std::string> sources(const std::string& header, std::string_view directive) {
  auto policy = webshell::CspPolicy::parse(header);
  const auto* found = policy.find(directive);
  return found ? *found : std::vector<std::string>{};
}

// The value of the one nonce source among `list`; nothing when there is none or more than one.
std::optional<std::string> single_nonce(const std::vector<std::string>& list) {
  std::optional<std::string> nonce;
  for (const auto& s : list) {
    if (!s.starts_with("'nonce-")) continue;
    if (nonce) return std::nullopt;
    nonce = s.substr(7, s.size() - 8);
  }
  return nonce;
}

class LocalPageE2E : public E2ETest {
 protected:
  // Launches the probe and waits until the test page is back at /app after the last of `pages`.
  App& run_visits(const std::vector<std::string>& pages) {
    server_.set_page_script(visit_each(pages));
    App& app = launch_program(TAMLO_PROBE_BINARY);
    const int last = static_cast<int>(pages.size());
    auto done = server_.wait_for(
        [last](const json& r) {
          return r.value("type", "") == "arrived" && r.value("step", -1) == last;
        },
        60s);
    EXPECT_TRUE(done) << app.process().stderr_text() << "\nprobe:\n" << app.process().stdout_text();
    return app;
  }

  std::string arrival(int step) {
    for (const auto& r : server_.reports()) {
      if (r.value("type", "") == "arrived" && r.value("step", -1) == step) return r["href"];
    }
    return "(none)";
  }
};

TEST_F(LocalPageE2E, LoadsWithItsPolicyAppliesItsStyleAndItsHashedScriptForwardsToTheApplication) {
  const std::string page = "webshell://localhost/";
  App& app = run_visits({page});
  EXPECT_EQ(arrival(1), server_.origin() + "/app");

  auto policies = probe_reports(app, "policy", page);
  ASSERT_EQ(policies.size(), 1u) << "the web view enforced no policy on the page\n"
                                 << app.process().stdout_text();
  const std::string csp = policies[0]["policy"];
  auto scripts = sources(csp, "script-src");
  ASSERT_FALSE(scripts.empty()) << csp;
  EXPECT_EQ(scripts.back(), recorded_script_hash(tamlo_local_assets(), "/index.html")) << csp;
  EXPECT_EQ(sources(csp, "frame-ancestors"), std::vector<std::string>{"'none'"});
  auto nonce = single_nonce(sources(csp, "style-src"));
  ASSERT_TRUE(nonce) << csp;

  auto content = probe_reports(app, "content", page);
  ASSERT_EQ(content.size(), 1u) << app.process().stdout_text();
  const json& c = content[0];
  EXPECT_EQ(c["caller"], page);
  EXPECT_EQ(c["title"], "Tamlo");
  EXPECT_EQ(c["text"], "Loading Tamlo...");
  EXPECT_EQ(c["nonce"], *nonce);
  // The style applies only through its nonce: the policy's hash and nonce sources switch
  // 'unsafe-inline' off.
  EXPECT_EQ(c["body"]["background"], "rgb(10, 10, 10)");
  EXPECT_EQ(c["body"]["color"], "rgb(212, 212, 212)");
  EXPECT_EQ(c["body"]["margin"], "0px");
  EXPECT_EQ(c["body"]["padding"], "0px");
  EXPECT_EQ(c["body"]["fontFamily"], "system-ui, -apple-system, sans-serif");
  EXPECT_EQ(c["wrap"]["display"], "flex");
  EXPECT_EQ(c["wrap"]["alignItems"], "center");
  EXPECT_EQ(c["wrap"]["justifyContent"], "center");
  EXPECT_EQ(c["wrap"]["height"], std::to_string(c["viewportHeight"].get<int>()) + "px");

  EXPECT_TRUE(probe_reports(app, "violation", page).empty()) << app.process().stdout_text();
}

TEST_F(LocalPageE2E, TwoLoadsGetTwoNoncesEachMatchingItsOwnHeader) {
  const std::vector<std::string> pages = {"webshell://localhost/",
                                          "webshell://localhost/index.html"};
  App& app = run_visits(pages);
  std::vector<std::string> nonces;
  for (const auto& page : pages) {
    auto policies = probe_reports(app, "policy", page);
    auto content = probe_reports(app, "content", page);
    ASSERT_EQ(policies.size(), 1u) << page << "\n" << app.process().stdout_text();
    ASSERT_EQ(content.size(), 1u) << page << "\n" << app.process().stdout_text();
    auto nonce = single_nonce(sources(policies[0].value("policy", ""), "style-src"));
    ASSERT_TRUE(nonce) << policies[0];
    EXPECT_EQ(content[0]["nonce"], *nonce) << page;
    EXPECT_EQ(content[0]["body"]["background"], "rgb(10, 10, 10)") << page;
    nonces.push_back(*nonce);
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(LocalPageE2E,
       AScriptChangedAfterItsHashWasRecordedIsBlockedAndThePageLeavesThroughItsRefresh) {
  // Both pages hold the same script, which would go to /app?via=script; only the first is served
  // with that script's hash. The second has the shipped page's hash, so only its refresh (to /app,
  // once the page has loaded) can take it away.
  const std::string hashed = "webshell://localhost/hashed.html";
  const std::string tampered = "webshell://localhost/tampered.html";
  App& app = run_visits({hashed, tampered});
  EXPECT_EQ(arrival(1), server_.origin() + "/app?via=script");
  EXPECT_EQ(arrival(2), server_.origin() + "/app");

  const std::string marked_hash = recorded_script_hash(tamlo_e2e_probe_assets(), "/hashed.html");
  const std::string shipped_hash = recorded_script_hash(tamlo_local_assets(), "/index.html");
  ASSERT_NE(marked_hash, shipped_hash);
  struct Case {
    const std::string& page;
    const std::string& hash;
    bool blocked;
  };
  for (const Case& c : {Case{hashed, marked_hash, false}, Case{tampered, shipped_hash, true}}) {
    SCOPED_TRACE(c.page);
    auto policies = probe_reports(app, "policy", c.page);
    ASSERT_EQ(policies.size(), 1u) << app.process().stdout_text();
    auto scripts = sources(policies[0].value("policy", ""), "script-src");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(), c.hash);
    auto violations = probe_reports(app, "violation", c.page);
    if (!c.blocked) {
      EXPECT_TRUE(violations.empty()) << app.process().stdout_text();
      continue;
    }
    ASSERT_EQ(violations.size(), 1u) << app.process().stdout_text();
    EXPECT_EQ(violations[0]["blocked"], "inline");
    EXPECT_EQ(violations[0]["disposition"], "enforce");
    EXPECT_EQ(violations[0]["directive"].get<std::string>().rfind("script-src", 0), 0u)
        << violations[0];
    EXPECT_FALSE(probe_reports(app, "load", c.page).empty()) << "left before the page had loaded";
  }
}

}  // namespace
}  // namespace e2e
