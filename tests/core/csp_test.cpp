/*
 * Checks content security policy handling: parsing and writing policy text, completing a page's
 * policy with nonces and hashes, and the build script that produces the configured policy.
 * complete_csp takes page text, a LocalPolicy, script and style hashes and optionally a nonce
 * source. It returns the page with placeholders filled and the header text. The tests pass a
 * counting source to make nonce order visible and leave it out to check random nonces. The
 * build-setting tests run cmake in script mode on csp.cmake and read the policy file it writes.
 */
#include "core/csp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "webshell/asset_table.hpp"

namespace webshell {
namespace {

// parse lowercases directive names, collapses whitespace, drops empty directives and keeps the
// first of a repeated name. to_string joins directives with "; " and sources with single spaces.
// find takes a lowercase name and returns the source list or nullptr.
TEST(CspPolicyTest, ParsesAndWritesBack) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"default-src 'self'; img-src data: https:", "default-src 'self'; img-src data: https:"},
      // Names are case-insensitive; extra whitespace and empty directives disappear.
      {"  Default-SRC\t'self'  blob: ;; ;IMG-src data:;",
       "default-src 'self' blob:; img-src data:"},
      // A browser ignores a repeated directive, so the first one is the one kept.
      {"script-src 'none'; script-src *; base-uri 'self'", "script-src 'none'; base-uri 'self'"},
      {"upgrade-insecure-requests; frame-ancestors 'none'",
       "upgrade-insecure-requests; frame-ancestors 'none'"},
      {"", ""},
      {" ; ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CspPolicy::parse(c.text).to_string(), c.written) << c.text;
  }
  CspPolicy policy = CspPolicy::parse("Script-Src 'self' https://a.example");
  ASSERT_NE(policy.find("script-src"), nullptr);
  EXPECT_EQ(*policy.find("script-src"), (std::vector<std::string>{"'self'", "https://a.example"}));
  EXPECT_EQ(policy.find("style-src"), nullptr);
}

// Hands out 1, 2, 3, ... so that the order of nonces is visible.
NonceSource counting_nonces() {
  // The counter is captured by value in a mutable lambda, so each call of counting_nonces starts
  // its own sequence at 1.
  return [next = uint64_t{0}]() mutable { return ++next; };
}

// Two texts in CSP hash-source form, used to see where hashes are placed in the written policy.
const std::string_view kHashA = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
const std::string_view kHashB = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";

// The rules shown by the cases. Script placeholders are numbered before style ones, whatever their
// order in the page. Every placeholder occurrence gets its own nonce, even outside a style or
// script tag. 'self' is added when absent, and nonces and then hashes follow the existing sources.
// A missing directive is appended at the end. With nothing to add, the configured text is returned
// unparsed, byte for byte. An empty policy gives no header and an unchanged page.
TEST(CspCompletionTest, CompletesScriptAndStyleSources) {
  struct Case {
    const char* name;
    std::string policy;
    std::string page;
    std::vector<std::string_view> script_hashes;
    std::vector<std::string_view> style_hashes;
    std::string expected_csp;
    std::string expected_page;
  };
  const std::string s(kScriptNoncePlaceholder);
  const std::string t(kStyleNoncePlaceholder);
  const Case cases[] = {
      {"each placeholder occurrence gets its own nonce, scripts first",
       "default-src 'self'; script-src 'self'; style-src 'self'",
       "<style nonce=\"" + t + "\"></style><script nonce=\"" + s + "\"></script><p nonce=\"" + t +
           "\">",
       {},
       {},
       "default-src 'self'; script-src 'self' 'nonce-1'; style-src 'self' 'nonce-2' 'nonce-3'",
       "<style nonce=\"2\"></style><script nonce=\"1\"></script><p nonce=\"3\">"},
      {"'self' is added when missing, before nonces and hashes",
       "script-src https://a.example; style-src 'unsafe-inline'",
       "<style nonce=\"" + t + "\">",
       {kHashA, kHashB},
       {},
       "script-src https://a.example 'self' " + std::string(kHashA) + " " + std::string(kHashB) +
           "; style-src 'unsafe-inline' 'self' 'nonce-1'",
       "<style nonce=\"1\">"},
      {"a missing directive is created at the end",
       "default-src 'self' https://b.example",
       "<script nonce=\"" + s + "\"></script>",
       {kHashA},
       {kHashB},
       "default-src 'self' https://b.example; script-src 'self' 'nonce-1' " + std::string(kHashA) +
           "; style-src 'self' " + std::string(kHashB),
       "<script nonce=\"1\"></script>"},
      {"nonces come before hashes, and 'self' is not repeated",
       "script-src 'self' 'unsafe-inline'",
       s + s,
       {kHashA},
       {},
       "script-src 'self' 'unsafe-inline' 'nonce-1' 'nonce-2' " + std::string(kHashA),
       "12"},
      {"without placeholders and hashes the configured text is kept as written",
       "default-src  'self' ;Script-Src *",
       "<p>no inline content</p>",
       {},
       {},
       "default-src  'self' ;Script-Src *",
       "<p>no inline content</p>"},
      {"no configured policy: no header and the page as stored",
       "",
       "<style nonce=\"" + t + "\">",
       {kHashA},
       {},
       "",
       "<style nonce=\"" + t + "\">"},
  };
  for (const Case& c : cases) {
    // A fresh counting source for each case restarts numbering at 1, so the expected texts can
    // name 'nonce-1'.
    CompletedPage page = complete_csp(c.page, LocalPolicy{c.policy}, c.script_hashes,
                                      c.style_hashes, counting_nonces());
    EXPECT_EQ(page.csp, c.expected_csp) << c.name;
    EXPECT_EQ(page.text, c.expected_page) << c.name;
  }
}

// LocalPolicy's second and third fields are the script-src and style-src settings. kDisabled
// leaves that directive and its placeholders as written while the other is still completed. With
// both disabled, the output equals the input. from_config turns disable_csp_modification into
// kDisabled for both.
TEST(CspCompletionTest, DisabledModificationLeavesThatDirectiveAndItsPlaceholders) {
  const std::string page =
      std::string(kScriptNoncePlaceholder) + "|" + std::string(kStyleNoncePlaceholder);
  LocalPolicy policy{"script-src 'self'; style-src 'self'", CspModification::kDisabled,
                     CspModification::kAllowed};
  std::vector<std::string_view> hashes{kHashA};
  CompletedPage done = complete_csp(page, policy, hashes, {}, counting_nonces());
  EXPECT_EQ(done.csp, "script-src 'self'; style-src 'self' 'nonce-1'");
  EXPECT_EQ(done.text, std::string(kScriptNoncePlaceholder) + "|1");

  policy.style_src = CspModification::kDisabled;
  done = complete_csp(page, policy, hashes, {}, counting_nonces());
  EXPECT_EQ(done.csp, policy.csp);
  EXPECT_EQ(done.text, page);

  SecurityConfig security;
  security.csp = "default-src 'self'";
  security.disable_csp_modification = true;
  LocalPolicy from_config = LocalPolicy::from_config(security);
  EXPECT_EQ(from_config.csp, security.csp);
  EXPECT_EQ(from_config.script_src, CspModification::kDisabled);
  EXPECT_EQ(from_config.style_src, CspModification::kDisabled);
}

// With the operating system's random source: each completion has its own nonce, and the page
// carries the very nonce that its header names.
TEST(CspCompletionTest, RandomNoncesMatchTheirHeaderAndDiffer) {
  const std::string page = "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">";
  const std::regex page_nonce("<style nonce=\"([0-9]+)\">");
  const std::regex header_nonce("style-src 'self' 'nonce-([0-9]+)'$");
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    // Four completions must give four distinct values. The "$" anchor requires the nonce to be the
    // last source, and the stoull round trip requires plain decimal with no sign or leading zeros.
    CompletedPage done = complete_csp(page, LocalPolicy{"style-src 'self'"}, {}, {});
    std::smatch in_page, in_header;
    ASSERT_TRUE(std::regex_match(done.text, in_page, page_nonce)) << done.text;
    ASSERT_TRUE(std::regex_search(done.csp, in_header, header_nonce)) << done.csp;
    EXPECT_EQ(in_page[1].str(), in_header[1].str());
    EXPECT_EQ(std::to_string(std::stoull(in_page[1].str())), in_page[1].str());
    seen.insert(in_page[1].str());
  }
  EXPECT_EQ(seen.size(), 4u);
}

// The build computes the configured policy in cmake/csp.cmake; run it as a script.
struct CspScriptRun {
  int status;
  std::string policy;
};

// The directory is named by process id so concurrent test processes do not share it. The old
// output is removed first so a failed run cannot hand back a previous policy. The directory is
// deleted after reading. TAMLO_CMAKE_COMMAND and TAMLO_SOURCE_DIR are compile-time paths; each
// argument is single-quoted for the shell, and stderr is discarded.
CspScriptRun run_csp_script(const std::string& origin, const std::string& hosts) {
  auto dir = std::filesystem::temp_directory_path() / ("csp_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto out = dir / "policy.txt";
  std::filesystem::remove(out);
  std::string command = std::string("'") + TAMLO_CMAKE_COMMAND + "' '-DTAMLO_WEB_ORIGIN=" + origin +
                        "' '-DTAMLO_CSP_HOSTS=" + hosts + "' '-DTAMLO_CSP_OUTPUT=" + out.string() +
                        "' -P '" + TAMLO_SOURCE_DIR + "/cmake/csp.cmake' 2>/dev/null";
  // Only zero and non-zero are used; a failing cmake run makes the status non-zero.
  int status = std::system(command.c_str());
  std::ifstream in(out);
  std::string policy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return {status, policy};
}

// A semicolon-separated list, the form cmake uses for list values, in the order the expected
// policy places the hosts.
const char* kDefaultHosts =
    "supabase.co;cdn.jsdelivr.net;unpkg.com;api.mapbox.com;mapbox.com;fonts.googleapis.com;"
    "fonts.gstatic.com;nominatim.openstreetmap.org";

TEST(CspBuildSettingTest, DefaultPolicyText) {
  CspScriptRun run = run_csp_script("https://tamlo.app", kDefaultHosts);
  ASSERT_EQ(run.status, 0);
  const std::string local = "'self' webshell: https://webshell.localhost";
  const std::vector<std::string> directives = {
      "default-src " + local + " https://tamlo.app",
      "script-src " + local +
          " 'unsafe-inline' 'unsafe-eval' https://tamlo.app https://*.supabase.co"
          " https://cdn.jsdelivr.net https://unpkg.com https://api.mapbox.com https://*.mapbox.com",
      "style-src " + local +
          " 'unsafe-inline' https://tamlo.app https://fonts.googleapis.com"
          " https://cdn.jsdelivr.net https://unpkg.com https://api.mapbox.com",
      "font-src " + local + " data: https://fonts.gstatic.com https://tamlo.app",
      "img-src " + local + " data: blob: https:",
      "connect-src " + local +
          " https://tamlo.app https://*.supabase.co wss://*.supabase.co https://api.mapbox.com"
          " https://*.mapbox.com https://nominatim.openstreetmap.org",
      "worker-src " + local + " blob:",
      "child-src 'self' webshell: blob:",
      "frame-ancestors 'none'",
      "base-uri 'self'",
      "form-action 'self' https://*.supabase.co",
  };
  std::string expected;
  for (const std::string& directive : directives) {
    expected += (expected.empty() ? "" : "; ") + directive;
  }
  EXPECT_EQ(run.policy, expected);
  // 987 characters with the names of the platform the product was first written for; the local
  // scheme and host names of this shell are longer (8 "webshell:" and 7 local host sources).
  EXPECT_EQ(run.policy.size(), 1022u);
  // The text survives a parse and write unchanged, so completion keeps every source.
  EXPECT_EQ(CspPolicy::parse(run.policy).to_string(), run.policy);

  // An http loopback origin with a port is accepted and placed after the local sources in
  // default-src.
  CspScriptRun loopback = run_csp_script("http://127.0.0.1:47800", kDefaultHosts);
  ASSERT_EQ(loopback.status, 0);
  EXPECT_NE(loopback.policy.find("default-src " + local + " http://127.0.0.1:47800; "),
            std::string::npos);
}

// Each case must make the script exit with an error and not write a policy: an origin carrying a
// directive separator, an origin with a path, a shorter or longer host list, and a list whose
// first host (the 11 characters removed by substr) is replaced by text containing a space and "*".
TEST(CspBuildSettingTest, RefusesValuesThatWouldChangeThePolicy) {
  struct Case {
    const char* origin;
    std::string hosts;
  };
  const Case cases[] = {
      {"https://tamlo.app; script-src *", kDefaultHosts},
      {"https://tamlo.app/path", kDefaultHosts},
      {"https://tamlo.app", "supabase.co;cdn.jsdelivr.net"},
      {"https://tamlo.app", std::string(kDefaultHosts) + ";extra.example"},
      {"https://tamlo.app", std::string("evil.example *") + std::string(kDefaultHosts).substr(11)},
  };
  for (const Case& c : cases) {
    EXPECT_NE(run_csp_script(c.origin, c.hosts).status, 0) << c.origin << " / " << c.hosts;
  }
}

}  // namespace
}  // namespace webshell
