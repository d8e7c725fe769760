/*
 * Completes the content security policy for each served HTML page. parse splits the configured
 * text into directives in their original order; complete_csp then runs once for scripts and once
 * for styles, swapping each nonce placeholder in the page for a fresh random number and appending
 * those nonces, the build-time hashes and 'self' to the matching directive; to_string writes the
 * header back out. The two kinds differ only in the fields of InlineKind.
 */
#include "core/csp.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "webshell/asset_table.hpp"

namespace webshell {
namespace {

bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_whitespace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_ascii_whitespace(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Scripts and styles are completed alike; only these differ.
struct InlineKind {
  std::string_view placeholder;
  std::string_view directive;
  // A pointer to member, so one routine reads script_src or style_src from whichever LocalPolicy
  // it is given.
  CspModification LocalPolicy::*modification;
};

constexpr InlineKind kScripts{kScriptNoncePlaceholder, "script-src", &LocalPolicy::script_src};
constexpr InlineKind kStyles{kStyleNoncePlaceholder, "style-src", &LocalPolicy::style_src};

// Replaces each occurrence of the placeholder with its own nonce and returns the nonces in order.
std::vector<uint64_t> replace_placeholders(std::string& page, std::string_view placeholder,
                                           const NonceSource& next_nonce) {
  std::vector<uint64_t> nonces;
  size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(next_nonce());
    std::string text = std::to_string(nonces.back());
    page.replace(at, placeholder.size(), text);
    // Scanning resumes after the inserted digits, so replaced text is never searched again; a page
    // with two placeholders gets two nonces, one each, in order of occurrence.
    at += text.size();
  }
  return nonces;
}

// Adds what one kind of inline content needs; returns whether the policy changed.
bool complete_kind(CspPolicy& csp, std::string& page, const LocalPolicy& policy,
                   const InlineKind& kind, std::span<const std::string_view> hashes,
                   const NonceSource& next_nonce) {
  // When modification is disabled the page's placeholders stay in the text and the directive is
  // left as configured.
  if (policy.*kind.modification == CspModification::kDisabled) return false;
  std::vector<uint64_t> nonces = replace_placeholders(page, kind.placeholder, next_nonce);
  if (nonces.empty() && hashes.empty()) return false;
  std::vector<std::string>& sources = csp.find_or_create(kind.directive);
  // 'self' is compared exactly as written and added once, only when missing, ahead of the nonces
  // and hashes.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.emplace_back("'self'");
  }
  for (uint64_t nonce : nonces) sources.push_back("'nonce-" + std::to_string(nonce) + "'");
  for (std::string_view hash : hashes) sources.emplace_back(hash);
  return true;
}

}  // namespace

CspPolicy CspPolicy::parse(std::string_view text) {
  CspPolicy policy;
  size_t begin = 0;
  // Using <= lets the text after the last ';' be read, and empty text runs once with no
  // directives. E.g. "default-src 'self'; SCRIPT-SRC a; script-src b" gives default-src with
  // 'self' and script-src with a only.
  while (begin <= text.size()) {
    size_t end = text.find(';', begin);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string_view> tokens = split_whitespace(text.substr(begin, end - begin));
    if (!tokens.empty()) {
      std::string name = ascii_lower(tokens.front());
      if (policy.find(name) == nullptr) {
        policy.directives_.push_back(
            Directive{std::move(name), std::vector<std::string>(tokens.begin() + 1, tokens.end())});
      }
    }
    begin = end + 1;
  }
  return policy;
}

const std::vector<std::string>* CspPolicy::find(std::string_view name) const {
  for (const Directive& directive : directives_) {
    if (directive.name == name) return &directive.sources;
  }
  return nullptr;
}

std::vector<std::string>& CspPolicy::find_or_create(std::string_view name) {
  for (Directive& directive : directives_) {
    if (directive.name == name) return directive.sources;
  }
  // New directives go to the end, so the header keeps the configured order with any added
  // directive last.
  directives_.push_back(Directive{std::string(name), {}});
  return directives_.back().sources;
}

std::string CspPolicy::to_string() const {
  std::string text;
  for (const Directive& directive : directives_) {
    // A directive with no sources is written as its bare name.
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

LocalPolicy LocalPolicy::from_config(const SecurityConfig& security) {
  CspModification modification =
      security.disable_csp_modification ? CspModification::kDisabled : CspModification::kAllowed;
  // The one setting governs both script-src and style-src.
  return LocalPolicy{security.csp, modification, modification};
}

uint64_t os_random_nonce() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t filled = 0;
  while (filled < sizeof value) {
    ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
    // Interrupted calls are retried and short reads continue where they stopped; any other
    // failure, or a read of zero bytes, aborts.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fputs("failed to get random bytes\n", stderr);
      std::abort();
    }
    filled += static_cast<size_t>(n);
  }
  return value;
}

CompletedPage complete_csp(std::string page, const LocalPolicy& policy,
                           std::span<const std::string_view> script_hashes,
                           std::span<const std::string_view> style_hashes,
                           const NonceSource& next_nonce) {
  // With no configured policy the page is returned as stored, placeholders included, and the
  // header stays empty.
  if (policy.csp.empty()) return CompletedPage{std::move(page), {}};
  CspPolicy csp = CspPolicy::parse(policy.csp);
  // Both kinds run even when the first changed nothing: each replaces its own placeholders.
  bool scripts = complete_kind(csp, page, policy, kScripts, script_hashes, next_nonce);
  bool styles = complete_kind(csp, page, policy, kStyles, style_hashes, next_nonce);
  // An unchanged policy keeps the configured text byte for byte; a changed one is rewritten with
  // lower-case names, single spaces and repeated directives dropped.
  std::string header = scripts || styles ? csp.to_string() : policy.csp;
  return CompletedPage{std::move(page), std::move(header)};
}

}  // namespace webshell
