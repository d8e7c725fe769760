// The URL parser against the web-platform-tests URL data, plus what that data does not reach: the
// C++ interface (error texts, null versus empty components, origins), ill-formed UTF-8 input, and
// the IDNA options that libidn2 lacks and the parser emulates.

#include "core/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/url_percent_encode.hpp"
#include "core/url_punycode.hpp"
#include "core/url_utf8.hpp"

namespace webshell {
namespace {

using nlohmann::json;

const std::string kDataDir = std::string(TAMLO_TEST_DATA_DIR) + "/wpt-url/";

json load_json(const std::string& name) {
  std::ifstream in(kDataDir + name);
  EXPECT_TRUE(in) << "cannot open " << kDataDir << name;
  return json::parse(in);
}

std::string search_of(const Url& url) {
  auto q = url.query_view();
  return q && !q->empty() ? "?" + std::string(*q) : "";
}

std::string hash_of(const Url& url) {
  auto f = url.fragment_view();
  return f && !f->empty() ? "#" + std::string(*f) : "";
}

std::string port_of(const Url& url) { return url.port() ? std::to_string(*url.port()) : ""; }

// ---- Conformance data -------------------------------------------------------------------------

// The cases this parser is known not to pass, each with its reason: one JSON object per line with
// "file", "input", "base" (urltestdata only) and "reason". A listed case that passes fails the
// test as well, so that the list only ever shrinks.
class ExpectedFailures {
 public:
  ExpectedFailures() {
    std::ifstream in(kDataDir + "expected_failures.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const json entry = json::parse(line);
      const std::string reason = entry.value("reason", "");
      EXPECT_FALSE(reason.empty()) << "expected failure without a reason: " << line;
      entries_[key(entry.at("file"), entry.at("input"), entry.value("base", json()))] = {reason,
                                                                                         false};
    }
  }

  // Records the outcome of one case and reports it when it disagrees with the list.
  void check(const std::string& file, const json& input, const json& base,
             const std::string& failure) {
    auto it = entries_.find(key(file, input, base));
    const std::string name =
        file + " " + input.dump() + (base.is_null() ? "" : " base " + base.dump());
    if (it == entries_.end()) {
      if (!failure.empty()) ADD_FAILURE() << name << ": " << failure;
      return;
    }
    it->second.seen = true;
    if (failure.empty()) {
      ADD_FAILURE() << name << " passes but is listed as an expected failure (" << it->second.reason
                    << "); remove it from expected_failures.txt";
    }
  }

  // Entries of `file` that name no case of the data.
  void check_all_seen(const std::string& file) const {
    for (const auto& [k, entry] : entries_) {
      if (k.rfind(file + "\n", 0) == 0 && !entry.seen) {
        ADD_FAILURE() << "expected_failures.txt lists a case that is not in the data: " << k;
      }
    }
  }

 private:
  struct Entry {
    std::string reason;
    bool seen = false;
  };
  static std::string key(const std::string& file, const json& input, const json& base) {
    return file + "\n" + input.dump() + "\n" + base.dump();
  }
  std::map<std::string, Entry> entries_;
};

// Compares one component; returns the mismatch as text, or "" when equal.
std::string compare(const char* what, const std::string& actual, const json& expected) {
  if (!expected.is_string() || actual == expected.get<std::string>()) return "";
  return std::string(what) + " is \"" + actual + "\", expected " + expected.dump() + "; ";
}

std::string run_urltestdata_case(const json& c) {
  const std::string input = c.at("input");
  std::optional<Url> base;
  if (c.at("base").is_string()) {
    auto parsed = Url::parse(c.at("base").get<std::string>());
    if (!parsed.ok()) {
      return c.value("failure", false) ? "" : "base does not parse: " + parsed.error().message;
    }
    base = std::move(parsed.value());
  }
  auto result = Url::parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) {
    return result.ok() ? "parses as " + result->href() + ", expected failure" : "";
  }
  if (!result.ok()) return "fails: " + result.error().message;
  const Url& url = *result;
  const std::string host = url.host() + (url.port() ? ":" + port_of(url) : "");
  std::string failure =
      compare("href", url.href(), c["href"]) +
      compare("protocol", url.scheme() + ":", c["protocol"]) +
      compare("username", url.username(), c["username"]) +
      compare("password", url.password(), c["password"]) + compare("host", host, c["host"]) +
      compare("hostname", url.host(), c["hostname"]) + compare("port", port_of(url), c["port"]) +
      compare("pathname", url.path(), c["pathname"]) +
      compare("search", search_of(url), c["search"]) + compare("hash", hash_of(url), c["hash"]);
  if (c.contains("origin")) failure += compare("origin", url.origin(), c["origin"]);
  // The serialization is a fixed point of parsing.
  auto again = Url::parse(url.href());
  if (!again.ok() || again->href() != url.href()) failure += "href does not parse back to itself; ";
  return failure;
}

TEST(UrlConformance, UrlTestData) {
  ExpectedFailures expected;
  size_t cases = 0;
  for (const json& c : load_json("urltestdata.json")) {
    if (c.is_string()) continue;  // comments
    ++cases;
    expected.check("urltestdata", c.at("input"), c.at("base"), run_urltestdata_case(c));
  }
  expected.check_all_seen("urltestdata");
  EXPECT_GT(cases, 0u);
}

// As the web-platform-tests harness does it: the domain is the host of an https URL.
TEST(UrlConformance, ToAscii) {
  ExpectedFailures expected;
  for (const json& c : load_json("toascii.json")) {
    if (c.is_string()) continue;
    const std::string input = c.at("input");
    auto result = Url::parse("https://" + input + "/x");
    std::string failure;
    if (c.at("output").is_null()) {
      if (result.ok()) failure = "gives host " + result->host() + ", expected failure";
    } else if (!result.ok()) {
      failure = "fails: " + result.error().message;
    } else {
      const std::string output = c.at("output");
      failure = compare("host", result->host(), output) +
                compare("pathname", result->path(), "/x") +
                compare("href", result->href(), "https://" + output + "/x");
    }
    expected.check("toascii", c.at("input"), json(), failure);
  }
  expected.check_all_seen("toascii");
}

// Only the UTF-8 column applies: the parser encodes nothing else.
TEST(UrlConformance, PercentEncoding) {
  ExpectedFailures expected;
  for (const json& c : load_json("percent-encoding.json")) {
    if (c.is_string() || !c.at("output").contains("utf-8")) continue;
    const std::string input = c.at("input");
    const std::string output = c.at("output").at("utf-8");
    auto result = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    std::string failure;
    if (!result.ok()) {
      failure = "fails: " + result.error().message;
    } else {
      failure = compare("query", result->query().value_or("<null>"), output) +
                compare("fragment", result->fragment().value_or("<null>"), output);
    }
    expected.check("percent-encoding", c.at("input"), json(), failure);
  }
  expected.check_all_seen("percent-encoding");
}

// ---- The C++ interface -------------------------------------------------------------------------

TEST(Url, ErrorsNameTheirCause) {
  struct Case {
    const char* input;
    const char* base;
    const char* error;
  };
  const Case cases[] = {
      {"", nullptr, "invalid URL: relative URL without a base"},
      {"/path", nullptr, "invalid URL: relative URL without a base"},
      {"x", "mailto:someone@example.com",
       "invalid URL: relative URL against a base with an opaque path"},
      {"http://", nullptr, "invalid URL: missing host"},
      {"http://:80/", nullptr, "invalid URL: missing host"},
      {"http://user@/", nullptr, "invalid URL: credentials without a host"},
      {"http://example.com:65536/", nullptr, "invalid URL: port out of range"},
      {"http://example.com:99999999999999999999/", nullptr, "invalid URL: port out of range"},
      {"http://example.com:8o/", nullptr, "invalid URL: invalid port"},
      {"http://[::1/", nullptr, "invalid URL: unclosed IPv6 address"},
      {"http://[1:2:3]/", nullptr, "invalid URL: invalid IPv6 address"},
      {"http://1.2.3.256/", nullptr, "invalid URL: invalid IPv4 address"},
      {"http://a b/", nullptr, "invalid URL: forbidden code point in host"},
      {"foo://a<b/", nullptr, "invalid URL: forbidden code point in host"},
      {"http://\xE2\x80\x8D.example/", nullptr, "invalid URL: invalid international domain name"},
  };
  for (const Case& c : cases) {
    std::optional<Url> base;
    if (c.base) base = Url::parse(c.base).value();
    auto result = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(result.ok()) << c.input << " parses as " << result->href();
    EXPECT_EQ(result.error().message, c.error) << c.input;
  }
}

TEST(Url, ComponentsDistinguishNullFromEmpty) {
  auto url = Url::parse("https://user:pa%20ss@Example.COM:8443/a/./b/../c?#").value();
  EXPECT_EQ(url.href(), "https://user:pa%20ss@example.com:8443/a/c?#");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "user");
  EXPECT_EQ(url.password(), "pa%20ss");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/c");
  EXPECT_EQ(url.query(), "");
  EXPECT_EQ(url.fragment(), "");
  EXPECT_TRUE(url.is_special());
  EXPECT_FALSE(url.has_opaque_path());
  EXPECT_EQ(url.origin(), "https://example.com:8443");

  auto bare = Url::parse("tamlo:open/search").value();
  EXPECT_EQ(bare.query(), std::nullopt);
  EXPECT_EQ(bare.fragment(), std::nullopt);
  EXPECT_FALSE(bare.has_host());
  EXPECT_TRUE(bare.has_opaque_path());
  EXPECT_FALSE(bare.is_special());
  EXPECT_EQ(bare.path(), "open/search");
  EXPECT_EQ(bare.origin(), "null");

  auto file = Url::parse("file:///tmp/x").value();
  EXPECT_TRUE(file.has_host());
  EXPECT_EQ(file.host(), "");
  EXPECT_EQ(file.origin(), "null");

  EXPECT_EQ(Url::parse("http://example.com:80/").value().port(), std::nullopt);
  EXPECT_EQ(Url::parse("foo://example.com:80/").value().port(), 80);
}

// The deep links of the application: path and query exactly as serialized.
TEST(Url, DeepLinkComponents) {
  struct Case {
    const char* input;
    const char* path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"tamlo://open/search?q=x", "/search", "q=x"}, {"tamlo://open", "", std::nullopt},
      {"tamlo:something?", "something", ""},         {"tamlo://h/a b?c d#f", "/a%20b", "c%20d"},
      {"TAMLO://H/%7e?x='y'", "/%7e", "x='y'"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input).value();
    EXPECT_EQ(url.scheme(), "tamlo") << c.input;
    EXPECT_EQ(url.path(), c.path) << c.input;
    EXPECT_EQ(url.query(), c.query) << c.input;
  }
}

TEST(Url, IllFormedUtf8IsReadAsReplacementCharacters) {
  struct Case {
    std::string input;
    const char* href;
  };
  const Case cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/?\xC3", "http://h/?%EF%BF%BD"},                          // truncated sequence
      {"http://h/#\xE2\x82", "http://h/#%EF%BF%BD"},                      // one U+FFFD per subpart
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // encoded surrogate
      {"http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},               // overlong "/"
      {std::string("http://h/a\0b", 12), "http://h/a%00b"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok()) << c.href;
    EXPECT_EQ(url->href(), c.href);
  }
  // In a host, U+FFFD is not a valid domain character.
  EXPECT_FALSE(Url::parse("http://a\xFF.com/").ok());
  EXPECT_FALSE(Url::parse("http://a%FF.com/").ok());
}

TEST(Url, DefaultIsAnEmptyPlaceholder) {
  const Url url;
  EXPECT_EQ(url.href(), "");
  EXPECT_EQ(url.scheme(), "");
  EXPECT_EQ(url.path(), "");
  EXPECT_EQ(url.query(), std::nullopt);
  EXPECT_FALSE(url.has_host());
}

// ---- IDNA options that libidn2 lacks ----------------------------------------------------------

TEST(Url, DomainsIgnoreHyphenAndLengthRules) {
  struct Case {
    const char* host;
    const char* expected;  // nullptr: failure
  };
  const std::string long_label(70, 'a');
  const Case cases[] = {
      {"-\xC3\x9F.example", "xn----qfa.example"},        // "-ß": leading hyphen
      {"\xC3\x9F-.example", "xn----pfa.example"},        // "ß-": trailing hyphen
      {"ab--\xC3\x9F.example", "xn--ab---yna.example"},  // "ab--ß": hyphens in 3rd and 4th place
      {"\xEF\xBC\x8D\xC3\x9F.example", "xn----qfa.example"},  // fullwidth hyphen maps to "-"
      {"xn----qfa.\xC3\x9F", "xn----qfa.xn--zca"},            // checked as an A-label, hyphens kept
      // A right-to-left label must still start and end with a right-to-left character.
      {"-\xD7\x90.example", nullptr},
      {"\xD7\x90-.example", nullptr},
      {"\xD7\x90-\xD7\x91.example", "xn----zhce.example"},
      // A-labels that do not round-trip.
      {"xn--ZCA.\xC3\x9F", "xn--zca.xn--zca"},
      {"xn--ab-.\xC3\x9F", nullptr},     // decodes to ASCII
      {"xn--.\xC3\x9F", nullptr},        // decodes to nothing
      {"\xC3\x9F%00.example", nullptr},  // NUL is not lost on the way through libidn2
  };
  for (const Case& c : cases) {
    auto url = Url::parse(std::string("https://") + c.host + "/");
    if (c.expected == nullptr) {
      EXPECT_FALSE(url.ok()) << c.host << " gives " << url->host();
    } else {
      ASSERT_TRUE(url.ok()) << c.host << ": " << url.error().message;
      EXPECT_EQ(url->host(), c.expected) << c.host;
    }
  }
  // No length limit on labels or names.
  const std::string long_name =
      long_label + "." + long_label + "." + long_label + "." + long_label + ".\xC3\x9F";
  auto url = Url::parse("https://" + long_name + "/");
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->host(),
            long_label + "." + long_label + "." + long_label + "." + long_label + ".xn--zca");
}

// ---- Helpers ----------------------------------------------------------------------------------

TEST(PercentEncode, SetsTheParserDoesNotUse) {
  const std::string all = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  EXPECT_EQ(percent_encode(all, PercentEncodeSet::kComponent),
            "%20!%22%23%24%25%26'()*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~");
  EXPECT_EQ(percent_encode(all, PercentEncodeSet::kFormUrlencoded),
            "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%"
            "7D%7E");
  EXPECT_EQ(percent_encode("a\x7F\xC3\xA9", PercentEncodeSet::kC0Control), "a%7F%C3%A9");
}

TEST(PercentDecode, KeepsWhatIsNotAnEscape) {
  EXPECT_EQ(percent_decode("%41%4a%4A%"), "AJJ%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

TEST(Punycode, RoundTripsAndRejectsBadInput) {
  struct Case {
    std::u32string decoded;
    const char* encoded;
  };
  const Case cases[] = {
      {U"b\u00FCcher", "bcher-kva"},
      {U"\u00DF", "zca"},
      {U"-\u00DF", "--qfa"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"\U0001F4A9", "ls8h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(punycode_encode(c.decoded), c.encoded);
    EXPECT_EQ(punycode_decode(c.encoded), c.decoded) << c.encoded;
  }
  EXPECT_EQ(punycode_decode("BCHER-KVA"), U"B\u00FCCHER") << "digits in either case";
  for (const char* bad : {"tešla", "a-b!", "99999999999", "zz", "-abc"}) {
    EXPECT_EQ(punycode_decode(bad), std::nullopt) << bad;
  }
}

TEST(Utf8, RepairsLikeTheEncodingStandard) {
  EXPECT_TRUE(is_utf8("a\xC3\xA9\xF0\x9F\x92\xA9"));
  EXPECT_FALSE(is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(repair_utf8("a\xF0\x9F\x92"), "a\xEF\xBF\xBD");
  EXPECT_EQ(repair_utf8("\xE0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf32_to_utf8(utf8_to_utf32("a\xC3\xA9\xE2\x80\xA0\xF0\x9F\x92\xA9")),
            "a\xC3\xA9\xE2\x80\xA0\xF0\x9F\x92\xA9");
}

}  // namespace
}  // namespace webshell
