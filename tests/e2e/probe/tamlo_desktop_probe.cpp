// tamlo-desktop-probe: a test-only build of the application, made from the same start-up,
// configuration, grant and local page, that lets the end-to-end tests watch the local page in the
// real web view although it leaves for /app at once. It adds, and changes nothing else:
//
// - two more local pages made from the shipped one, whose inline script sends the page to
//   /app?via=script instead of /app: "/hashed.html" carries that script's own hash,
//   "/tampered.html" the shipped page's hash (a page edited after its hash was recorded);
// - a facility "e2e-probe" whose page script reports, on local pages only, through the command
//   channel (page scripts of the shell are not subject to the page's policy): the policy violations
//   the web view raises, the style element's nonce, the computed styles, and the policy the web
//   view enforces, as its own violation report quotes it (WebKitGTK gives the UI process no
//   headers of a custom-scheme response).
//
// Every report is one JSON object on one line of standard output.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context.hpp"
#include "core/acl.hpp"
#include "core/assets.hpp"
#include "run.hpp"
#include "webshell/asset_table.hpp"

// The local page with the marked script, embedded by the build like the shipped one.
const webshell::AssetTable& tamlo_e2e_probe_assets();

namespace {

using webshell::json;

void print_report(const json& report) {
  static std::mutex mutex;
  std::string line = report.dump() + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

const webshell::AssetTable& probe_assets() {
  static const std::vector<webshell::Asset> assets = [] {
    const webshell::AssetTable& shipped = tamlo_local_assets();
    std::vector<webshell::Asset> all(shipped.assets.begin(), shipped.assets.end());
    const webshell::Asset* index = webshell::find_asset(shipped, "index.html");
    const webshell::Asset* marked = webshell::find_asset(tamlo_e2e_probe_assets(), "hashed.html");
    if (!index || !marked) {
      std::fprintf(stderr, "tamlo-desktop-probe: the embedded pages are missing\n");
      std::exit(1);
    }
    all.push_back(*marked);
    webshell::Asset tampered = *marked;
    tampered.key = "/tampered.html";
    tampered.script_hashes = index->script_hashes;
    all.push_back(tampered);
    return all;
  }();
  static const webshell::AssetTable table{assets};
  return table;
}

constexpr std::string_view kProbeScript = R"js(
(function () {
  'use strict';
  if (location.protocol !== 'webshell:') return;
  var page = location.href;
  var provoker = null;
  function report(obj) {
    obj.page = page;
    window.__webshell__.invoke('plugin:e2e-probe|report', obj);
  }
  document.addEventListener('securitypolicyviolation', function (e) {
    if (provoker && e.target === provoker) {
      report({type: 'policy', policy: e.originalPolicy});
      return;
    }
    report({type: 'violation', directive: e.effectiveDirective, blocked: e.blockedURI,
            disposition: e.disposition, policy: e.originalPolicy});
  });
  // A style element without the nonce, which the policy refuses: its violation report carries
  // the policy as the web view got it from the header. The element holds no rule. Made now, at
  // document start, because the report is delivered as a task of its own: made later, it raced
  // the page's forward to /app and was sometimes lost with the page.
  provoker = document.createElement('style');
  provoker.textContent = '/* probe */';
  document.documentElement.appendChild(provoker);
  document.addEventListener('DOMContentLoaded', function () {
    var style = document.head.querySelector('style');
    var wrap = document.querySelector('.wrap');
    var body = getComputedStyle(document.body);
    var w = getComputedStyle(wrap);
    report({
      type: 'content',
      title: document.title,
      text: wrap.textContent,
      nonce: style.nonce,
      viewportHeight: window.innerHeight,
      body: {background: body.backgroundColor, color: body.color, margin: body.margin,
             padding: body.padding, fontFamily: body.fontFamily},
      wrap: {display: w.display, alignItems: w.alignItems, justifyContent: w.justifyContent,
             height: w.height}
    });
  });
  window.addEventListener('load', function () { report({type: 'load'}); });
})();
)js";

class ProbeFacility final : public webshell::Facility {
 public:
  std::string name() const override { return "e2e-probe"; }

  webshell::Status setup(webshell::AppHandle&, const json&) override { return webshell::ok(); }

  std::vector<std::string_view> page_scripts() const override { return {kProbeScript}; }

  bool handle(const std::string& command, webshell::Invocation& invocation) override {
    if (command != "report") return false;
    json report = invocation.payload().value;
    report["caller"] = invocation.caller().page_url;
    print_report(report);
    invocation.resolve(nullptr);
    return true;
  }
};

}  // namespace

int main() {
  tamlo::run_with(tamlo::RunOptions{
      .create_context =
          [] {
            webshell::Context context = tamlo::create_context();
            context.assets = &probe_assets();
            auto grant = std::make_shared<webshell::Grant>(*context.grant);
            auto probe = webshell::grant_from_capabilities(
                json::array({{{"windows", {"main"}}, {"commands", {"plugin:e2e-probe|report"}}}}));
            for (auto& entry : probe.value().allow) grant->allow.push_back(std::move(entry));
            context.grant = std::move(grant);
            return context;
          },
      .run_shell =
          [](webshell::Builder builder, webshell::Context context) {
            builder.facility(std::make_unique<ProbeFacility>());
            return builder.run(std::move(context));
          },
  });
}
