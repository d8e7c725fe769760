// Build-time tool: compiles local pages into the program. For each page it stores the bytes
// Brotli-compressed and records the SHA-256 hash source of every inline script, so that the shell
// can allow exactly those scripts in the page's policy. It writes one C++ source that defines the
// asset table function declared in webshell/asset_table.hpp.
//
// Usage: embed_page OUTPUT.cpp FUNCTION KEY FILE [KEY FILE ...]
//   KEY is the name the page is served under, for example "/index.html".

#include <brotli/encode.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_page: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether `html` at `at` starts with `word` (lower case), ignoring ASCII case.
bool matches_at(std::string_view html, size_t at, std::string_view word) {
  if (html.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(html[at + i]) != word[i]) return false;
  }
  return true;
}

bool ends_tag_name(std::string_view html, size_t at) {
  return at >= html.size() || is_space(html[at]) || html[at] == '>' || html[at] == '/';
}

// Reads the attributes of a start tag from `at` (just after its name) to its ">". Returns the
// position after the ">" and whether a "src" attribute was present.
std::pair<size_t, bool> read_start_tag(std::string_view html, size_t at) {
  bool has_src = false;
  while (at < html.size()) {
    char c = html[at];
    if (c == '>') return {at + 1, has_src};
    if (is_space(c) || c == '/') {
      ++at;
      continue;
    }
    size_t name_start = at;
    while (at < html.size() && !is_space(html[at]) && html[at] != '>' && html[at] != '/' &&
           html[at] != '=') {
      ++at;
    }
    std::string name;
    for (size_t i = name_start; i < at; ++i) name += lower(html[i]);
    if (name == "src") has_src = true;
    while (at < html.size() && is_space(html[at])) ++at;
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && is_space(html[at])) ++at;
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        size_t close = html.find(html[at], at + 1);
        if (close == std::string_view::npos) fail("unterminated attribute value");
        at = close + 1;
      } else {
        while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
      }
    }
  }
  fail("unterminated <script> start tag");
}

// The exact text of every inline script (one without a src attribute), in document order. Markup in
// comments is skipped, as the browser skips it.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (matches_at(html, at, "<!--")) {
      size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    if (!matches_at(html, at, "<script") || !ends_tag_name(html, at + 7)) {
      ++at;
      continue;
    }
    auto [content_start, has_src] = read_start_tag(html, at + 7);
    size_t end = content_start;
    while (true) {
      end = html.find("</", end);
      if (end == std::string_view::npos) fail("unterminated <script> element");
      if (matches_at(html, end, "</script") && ends_tag_name(html, end + 8)) break;
      end += 2;
    }
    if (!has_src) scripts.push_back(html.substr(content_start, end - content_start));
    at = end + 8;
  }
  return scripts;
}

// "'sha256-" + base64 of the digest + "'": the form a policy names an inline script by.
std::string hash_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::vector<uint8_t> brotli_compress(std::string_view bytes, BrotliEncoderMode mode) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data())) {
    fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal; anything but plain printable ASCII is written as an escape.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

bool is_text(std::string_view key) {
  for (std::string_view extension : {".html", ".htm", ".js", ".mjs", ".css", ".json", ".svg"}) {
    if (key.ends_with(extension)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    fail("usage: embed_page OUTPUT.cpp FUNCTION KEY FILE [KEY FILE ...]");
  }
  if (sodium_init() < 0) fail("libsodium failed to initialise");
  std::string output = argv[1];
  std::string function = argv[2];

  std::ostringstream code;
  code << "// Generated by embed_page from the local pages; do not edit.\n"
       << "#include \"webshell/asset_table.hpp\"\n\nnamespace {\n\n";
  std::ostringstream rows;
  for (int i = 3, n = 0; i < argc; i += 2, ++n) {
    std::string_view key = argv[i];
    if (!key.starts_with('/')) fail("asset key must begin with \"/\": " + std::string(key));
    std::string page = read_file(argv[i + 1]);
    std::vector<uint8_t> compressed =
        brotli_compress(page, is_text(key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);

    code << "// " << key << ": " << page.size() << " bytes, " << compressed.size()
         << " compressed.\nconstexpr uint8_t kAsset" << n << "[] = {";
    for (size_t b = 0; b < compressed.size(); ++b) {
      code << (b % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(compressed[b]) << ",";
    }
    code << "\n};\n";

    std::string scripts = "{}";
    if (key.ends_with(".html")) {
      std::vector<std::string_view> texts = inline_scripts(page);
      if (!texts.empty()) {
        code << "constexpr std::string_view kAsset" << n << "ScriptHashes[] = {\n";
        for (std::string_view text : texts)
          code << "    " << cpp_literal(hash_source(text)) << ",\n";
        code << "};\n";
        scripts = "kAsset" + std::to_string(n) + "ScriptHashes";
      }
    }
    code << "\n";
    rows << "    {" << cpp_literal(key) << ", kAsset" << n << ", " << scripts << ", {}},\n";
  }
  code << "constexpr webshell::Asset kAssets[] = {\n"
       << rows.str() << "};\n\nconstexpr webshell::AssetTable kTable{kAssets};\n\n"
       << "}  // namespace\n\n"
       << "const webshell::AssetTable& " << function << "() { return kTable; }\n";

  // Written beside the target and renamed, so that an interrupted build leaves no half a source.
  std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << code.str();
    if (!out.flush()) fail("cannot write " + temporary);
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) fail("cannot write " + output + ": " + error.message());
  return 0;
}
