/*
 * Checks the local asset table: request paths resolving to keys, lossy percent-decoding, media
 * type detection, Brotli decompression, and serving with a completed content security policy. A
 * fixture builds a small table the way the build does, compressing each text with Brotli and
 * keeping keys, bytes and hash lists in deques that the Asset views point into. The serving tests
 * read nonces back out of the served body with regexes and compare them with the policy header.
 * The last test opens the one page the build embeds and checks it against its recorded script hash
 * and the policy written when it is served.
 */
#include "core/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

namespace webshell {
namespace {

// Copies the response bytes into a string so bodies can be compared with text literals.
std::string text_of(const LocalResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

// The buffer is sized to Brotli's worst-case bound plus 16 bytes. size enters as the capacity,
// BrotliEncoderCompress sets it to the real length, and the resize then trims the buffer. EXPECT
// is used because this function returns a value.
std::vector<uint8_t> compress(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table built the way embed_page builds one; each asset's text names the asset.
class AssetTableTest : public ::testing::Test {
 protected:
  // Each Asset holds views into keys_, data_ and hashes_. deque::push_back never moves existing
  // elements, so views taken for earlier assets stay valid; a vector could reallocate and leave
  // them dangling.
  void add(std::string_view key, std::string text,
           std::vector<std::string_view> script_hashes = {}) {
    keys_.emplace_back(key);
    data_.push_back(compress(text));
    hashes_.push_back(std::move(script_hashes));
    assets_.push_back(Asset{keys_.back(), data_.back(), hashes_.back(), {}});
    // assets_ may reallocate on push_back, so the table is pointed at it again after every
    // addition.
    table_.assets = assets_;
  }

  // The index page carries the style nonce placeholder so the serving test can see it replaced.
  // Some keys hold non-ASCII bytes, U+FFFD and a space, to test percent-decoding against real
  // keys.
  void SetUp() override {
    add("/index.html", "<!DOCTYPE html><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                           "\"></style><p>index</p>");
    add("/about.html", "about");
    add("/docs/index.html", "docs");
    add("/app.js", "console.log('app')");
    add("/caf\xC3\xA9.html", "cafe");
    add("/\xEF\xBF\xBD.txt", "replacement");
    add("/a b.txt", "space");
  }

  // Owned storage behind the Asset views; only assets_ and table_ are reset by the tests.
  std::deque<std::string> keys_;
  std::deque<std::vector<uint8_t>> data_;
  std::deque<std::vector<std::string_view>> hashes_;
  std::vector<Asset> assets_;
  AssetTable table_;
};

// Resolution rules shown by the cases. Empty and "/" give the index. One leading and one trailing
// "/" are removed and the rest is percent-decoded. The name is then found as it is, with ".html"
// added, or with "/index.html" added. Anything else, including doubled slashes and "..", falls
// back to /index.html rather than failing.
TEST_F(AssetTableTest, ResolvesRequestPaths) {
  struct Case {
    const char* request;
    const char* key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},  // one trailing "/" goes
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/docs/index.html", "/docs/index.html"},
      {"/app.js", "/app.js"},
      {"/app.js/", "/app.js"},
      {"app.js", "/app.js"},  // no leading "/" to remove
      {"/%61pp.js", "/app.js"},
      {"/caf%C3%A9", "/caf\xC3\xA9.html"},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt"},  // invalid UTF-8 becomes U+FFFD
      {"/a%20b.txt", "/a b.txt"},
      {"/%2Fabout", "/index.html"},  // only one leading "/" is removed
      {"//about", "/index.html"},
      {"/about//", "/index.html"},
      {"/missing", "/index.html"},
      {"/docs/missing.png", "/index.html"},
      {"/../about.html", "/index.html"},  // names are looked up, never resolved as paths
  };
  for (const Case& c : cases) {
    Result<const Asset*> asset = resolve_asset(table_, c.request);
    ASSERT_TRUE(asset.ok()) << c.request;
    EXPECT_EQ((*asset)->key, c.key) << c.request;
  }
}

// Without /index.html there is no fallback, so a miss becomes an error. The message shows the
// request with its trailing "/" already removed.
TEST_F(AssetTableTest, FailsWhenNothingMatchesAndThereIsNoIndex) {
  // Only the view list shrinks; the owned deques keep their data, so the remaining views stay
  // valid.
  assets_.erase(assets_.begin());  // drop /index.html
  table_.assets = assets_;
  EXPECT_TRUE(resolve_asset(table_, "/about").ok());
  Result<const Asset*> missing = resolve_asset(table_, "/missing/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "asset not found: /missing");
  EXPECT_FALSE(serve_local_asset(table_, "/", LocalPolicy{}).ok());
}

// Escapes that are not "%" plus two hex digits are kept literally, and raw bytes pass through. The
// decoded bytes are then checked as UTF-8. A truncated sequence becomes a single U+FFFD, while
// overlong, surrogate and too-high sequences give one U+FFFD per byte: two, three and four in
// these cases.
TEST(PercentDecodeTest, DecodesAndReplacesInvalidUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%41%62c", "Abc"},
      {"%4", "%4"},
      {"%zz%", "%zz%"},
      {"100%25", "100%"},
      {"%C3%A9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82%41", "\xEF\xBF\xBD\x41"},                                     // truncated, then A
      {"%E2%82", "\xEF\xBF\xBD"},                                            // truncated at the end
      {"%C0%80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
  }
}

// A known extension decides, whatever its case and whatever the content. Otherwise the content is
// sniffed: a doctype after leading whitespace, the image signatures, then readable text as
// text/plain and other bytes as application/octet-stream. Only the last path segment is read for
// an extension.
TEST(MediaTypeTest, FromNameThenContent) {
  struct Case {
    std::string name;
    std::string content;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "", "text/html"},
      {"/x/APP.JS", "", "text/javascript"},
      {"/style.css", "<html>", "text/css"},  // the name wins over the content
      {"/font.woff2", "", "font/woff2"},
      {"/icon.svg", "", "image/svg+xml"},
      {"/page", "\n  <!DOCTYPE HTML><html>", "text/html"},
      {"/image", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"/photo.unknown", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/anim", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/notes", "plain words\n", "text/plain"},
      {"/blob.v1", std::string("\0\1\2", 3), "application/octet-stream"},
      {"/dir.d/file", "text", "text/plain"},  // a dot in a folder name is no extension
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_type_of(c.name, c.content), c.type) << c.name;
  }
}

TEST(BrotliTest, RoundTripAndDamagedInput) {
  // Every seventh byte is set to a letter so the text still compresses but is not a single
  // repeated byte.
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> packed = compress(big);
  Result<std::string> unpacked = brotli_decompress(packed);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message;
  EXPECT_EQ(*unpacked, big);

  // Both a cut-off stream and a complete stream followed by one extra byte must be refused.
  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_FALSE(brotli_decompress(truncated).ok());
  std::vector<uint8_t> trailing = packed;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing).ok());
  const uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Result<std::string> bad = brotli_decompress(garbage);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message.starts_with("failed to decompress asset")) << bad.error().message;
}

// Each serve of "/" writes a fresh decimal nonce into the placeholder and appends the same value
// as 'nonce-N' to the end of style-src.
TEST_F(AssetTableTest, ServesHtmlWithCompletedPolicyAndOtherAssetsAsStored) {
  const LocalPolicy policy{"default-src 'self'; style-src 'self' 'unsafe-inline'"};
  const std::regex page_nonce("nonce=\"([0-9]+)\"");
  std::string first_nonce;
  for (int i = 0; i < 2; ++i) {
    Result<LocalResponse> root = serve_local_asset(table_, "/", policy);
    ASSERT_TRUE(root.ok()) << root.error().message;
    EXPECT_EQ(root->mime_type, "text/html");
    const std::string body = text_of(*root);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(body, match, page_nonce)) << body;
    EXPECT_EQ(root->csp, "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" +
                             match[1].str() + "'");
    // On the first pass first_nonce is empty, so this compares against nothing; the second pass
    // checks that the nonce changed.
    EXPECT_NE(match[1].str(), first_nonce);
    first_nonce = match[1].str();
  }

  // A non-HTML asset comes back byte for byte, with no policy header.
  Result<LocalResponse> script = serve_local_asset(table_, "/app.js", policy);
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(text_of(*script), "console.log('app')");
  EXPECT_EQ(script->mime_type, "text/javascript");
  EXPECT_EQ(script->csp, "");

  // An HTML page without placeholders or hashes gets the configured policy as it is.
  Result<LocalResponse> about = serve_local_asset(table_, "/about", policy);
  ASSERT_TRUE(about.ok());
  EXPECT_EQ(text_of(*about), "about");
  EXPECT_EQ(about->csp, policy.csp);
}

// The page the build embeds, checked against what the build recorded with it.
TEST(LocalPageTest, EmbeddedPageMatchesItsBuildTimeData) {
  // The build embeds exactly one asset, the index page.
  const AssetTable& table = tamlo_local_assets();
  ASSERT_EQ(table.assets.size(), 1u);
  const Asset& page = table.assets[0];
  EXPECT_EQ(page.key, "/index.html");
  Result<std::string> text = brotli_decompress(page.brotli);
  ASSERT_TRUE(text.ok()) << text.error().message;

  // The one inline script's exact text, hashed here independently of the build tool.
  const std::string open = "<script>", close = "</script>";
  size_t start = text->find(open);
  ASSERT_NE(start, std::string::npos);
  start += open.size();
  size_t end = text->find(close, start);
  ASSERT_NE(end, std::string::npos);
  // Searching again from the end of the first script proves there is no second inline script.
  EXPECT_EQ(text->find(open, end), std::string::npos) << "one inline script only";
  std::string script = text->substr(start, end - start);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so base64 can be used as a C string.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  ASSERT_EQ(page.script_hashes.size(), 1u);
  EXPECT_EQ(page.script_hashes[0], "'sha256-" + std::string(base64) + "'");
  EXPECT_EQ(page.script_hashes[0].size(), 53u);
  EXPECT_TRUE(page.style_hashes.empty());

  // The page forwards to the application address both ways and carries one style nonce slot.
  std::smatch refresh;
  // The meta refresh and the script must send the page to the same address, so the forward still
  // works when scripts are off.
  ASSERT_TRUE(std::regex_search(
      *text, refresh, std::regex("<meta http-equiv=\"refresh\" content=\"0; url=([^\"]+)\"")));
  const std::string app = refresh[1].str();
  EXPECT_TRUE(app.ends_with("/app")) << app;
  EXPECT_NE(script.find("window.location.replace(\"" + app + "\")"), std::string::npos) << script;
  EXPECT_TRUE(text->starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(text->find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(text->find("<title>Tamlo</title>"), std::string::npos);
  EXPECT_NE(text->find("<p>Loading Tamlo...</p>"), std::string::npos);
  // The script is covered by its hash, so the page has no script nonce placeholder.
  EXPECT_EQ(text->find(kScriptNoncePlaceholder), std::string::npos);
  size_t slot = text->find("<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">");
  ASSERT_NE(slot, std::string::npos);
  // The placeholder starts at slot + 14, so searching from slot + 20 skips the first occurrence;
  // finding none proves there is only one slot.
  EXPECT_EQ(text->find(kStyleNoncePlaceholder, slot + 20), std::string::npos);

  // Served: the hash ends script-src and the style's nonce ends style-src.
  const LocalPolicy policy{
      "default-src 'self'; script-src 'self' 'unsafe-inline'; "
      "style-src 'self' 'unsafe-inline'"};
  // The served policy keeps its directive order, appending the recorded hash to script-src and the
  // fresh nonce to style-src.
  Result<LocalResponse> served = serve_local_asset(table, "/", policy);
  ASSERT_TRUE(served.ok());
  const std::string body = text_of(*served);
  std::smatch nonce;
  ASSERT_TRUE(std::regex_search(body, nonce, std::regex("<style nonce=\"([0-9]+)\">")));
  EXPECT_EQ(served->csp, "default-src 'self'; script-src 'self' 'unsafe-inline' " +
                             std::string(page.script_hashes[0]) +
                             "; style-src 'self' 'unsafe-inline' 'nonce-" + nonce[1].str() + "'");
}

}  // namespace
}  // namespace webshell
