/*
 * Answers requests for the embedded local pages. serve_local_asset runs the steps in order:
 * resolve_asset maps the request path to a table entry through a fallback chain ending at
 * index.html, brotli_decompress restores the stored bytes, media_type_of picks the type from the
 * extension or by sniffing the content, and keys ending in ".html" go through complete_csp for
 * their nonces and policy header. Table lookups are linear scans.
 */
#include "core/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "core/url_percent_encode.hpp"
#include "core/url_utf8.hpp"

namespace webshell {
namespace {

// Removes at most one leading slash, so "/a.html" and "a.html" compare equal but "//a.html"
// becomes "/a.html".
std::string_view strip_slash(std::string_view key) {
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);
  return key;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

struct Extension {
  std::string_view extension;
  std::string_view media_type;
};

// Matched without regard to ASCII case, so "PNG" finds "png"; an extension not listed falls
// through to sniffing.
constexpr std::array kExtensions = std::to_array<Extension>({
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
});

struct Signature {
  std::string_view prefix;  // compared without regard to ASCII case
  std::string_view media_type;
};

// Markup is recognised after leading whitespace; binary formats by their magic numbers.
constexpr std::array kMarkupSignatures = std::to_array<Signature>({
    {"<!doctype html", "text/html"},
    {"<html", "text/html"},
    {"<head", "text/html"},
    {"<body", "text/html"},
    {"<svg", "image/svg+xml"},
    {"<?xml", "application/xml"},
});

constexpr std::array kMagicSignatures = std::to_array<Signature>({
    {std::string_view("\x89PNG\r\n\x1A\n", 8), "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"%PDF-", "application/pdf"},
    {std::string_view("\0asm", 4), "application/wasm"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
});

// Checks run in a fixed order: magic numbers, then the RIFF and WEBP pair, then markup after
// leading whitespace, then a scan for control bytes; empty content passes them all and gives
// text/plain.
std::string_view sniff(std::string_view content) {
  for (const Signature& signature : kMagicSignatures) {
    if (content.starts_with(signature.prefix)) return signature.media_type;
  }
  // Bytes 8 to 11 must read WEBP, so content shorter than 12 bytes never matches here.
  if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  std::string_view markup = content;
  while (!markup.empty() &&
         (markup.front() == ' ' || markup.front() == '\t' || markup.front() == '\n' ||
          markup.front() == '\r' || markup.front() == '\f')) {
    markup.remove_prefix(1);
  }
  for (const Signature& signature : kMarkupSignatures) {
    if (istarts_with(markup, signature.prefix)) return signature.media_type;
  }
  // Any byte below 0x20 other than tab, newline, carriage return, form feed and escape marks the
  // content as binary; bytes from 0x80 up, as in UTF-8 text, do not.
  for (char c : content) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\x1B') {
      return "application/octet-stream";
    }
  }
  return "text/plain";
}

// Only an exact lower-case ".html" suffix counts, so ".htm" or ".HTML" assets are served without
// policy completion.
bool is_html(std::string_view name) {
  return name.size() >= 5 && name.substr(name.size() - 5) == ".html";
}

}  // namespace

const Asset* find_asset(const AssetTable& table, std::string_view name) {
  for (const Asset& asset : table.assets) {
    if (strip_slash(asset.key) == name) return &asset;
  }
  return nullptr;
}

std::string percent_decode_lossy(std::string_view text) {
  return repair_utf8(percent_decode(text));
}

Result<const Asset*> resolve_asset(const AssetTable& table, std::string_view request_path) {
  // The trailing slash goes before decoding, so a final "%2F" survives. E.g. "/docs/" becomes
  // "docs" and the tries are "docs", "docs.html", "docs/index.html", then "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  for (const std::string& name : {path, path + ".html", path + "/index.html"}) {
    if (const Asset* asset = find_asset(table, name)) return asset;
  }
  // Every unmatched path falls back here, so the error below comes only from a table without
  // index.html; it shows the path with its trailing slash already removed.
  if (const Asset* asset = find_asset(table, "index.html")) return asset;
  return Error("asset not found: " + std::string(request_path));
}

std::string_view media_type_of(std::string_view name, std::string_view content) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is the file name.
  std::string_view file = name.substr(name.rfind('/') + 1);
  size_t dot = file.rfind('.');
  // E.g. "app.min.JS" yields "JS", which matches "js"; a name with no dot, an unknown extension or
  // an empty one after a final dot is sniffed instead.
  if (dot != std::string_view::npos) {
    std::string_view extension = file.substr(dot + 1);
    for (const Extension& entry : kExtensions) {
      if (iequals(entry.extension, extension)) return entry.media_type;
    }
  }
  return sniff(content);
}

Result<std::string> brotli_decompress(std::span<const uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return Error("failed to decompress asset: out of memory");
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  std::array<uint8_t, 16384> buffer;
  for (;;) {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each pass appends only what the decoder wrote into the 16 KiB buffer, buffer.size() -
    // available_out bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A complete stream with input left over is an error rather than silently dropping the
        // extra bytes.
        if (available_in != 0) return Error("failed to decompress asset: trailing data");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was handed over on the first call, so a request for more means the stream ends
        // early.
        return Error("failed to decompress asset: truncated data");
      case BROTLI_DECODER_RESULT_ERROR:
        return Error(std::string("failed to decompress asset: ") +
                     BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

Result<LocalResponse> serve_local_asset(const AssetTable& table, std::string_view request_path,
                                        const LocalPolicy& policy) {
  const Asset* asset = TRY_VALUE(resolve_asset(table, request_path));
  std::string body = TRY_VALUE(brotli_decompress(asset->brotli));
  LocalResponse response;
  // The type comes from the stored key and the decompressed body, before nonce replacement changes
  // it.
  response.mime_type = media_type_of(asset->key, body);
  if (is_html(asset->key)) {
    CompletedPage page =
        complete_csp(std::move(body), policy, asset->script_hashes, asset->style_hashes);
    body = std::move(page.text);
    response.csp = std::move(page.csp);
  }
  response.body.assign(body.begin(), body.end());
  return response;
}

}  // namespace webshell
