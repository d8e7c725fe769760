#pragma once
// Content security policies of the shell's local pages: the configured policy parsed into an
// ordered directive map, completed for one HTML response with fresh nonces and the page's
// build-time hashes, and written back as header text.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/config.hpp"

namespace webshell {

class CspPolicy {
 public:
  struct Directive {
    std::string name;  // lower case
    std::vector<std::string> sources;
    bool operator==(const Directive&) const = default;
  };

  // Parses policy text the way browsers do: directives split at ";", names compared without
  // regard to case, sources split at ASCII whitespace. A repeated directive is ignored, as a
  // browser ignores it, so the result means what the text means.
  static CspPolicy parse(std::string_view text);

  // The sources of a directive, or null when the policy lacks it.
  const std::vector<std::string>* find(std::string_view name) const;
  // The sources of a directive, which is appended with no sources when the policy lacks it.
  std::vector<std::string>& find_or_create(std::string_view name);

  const std::vector<Directive>& directives() const { return directives_; }

  // "name source source; name source", in the map's order.
  std::string to_string() const;

 private:
  std::vector<Directive> directives_;
};

enum class CspModification { kAllowed, kDisabled };

// What the shell applies to the local pages it serves.
struct LocalPolicy {
  std::string csp;  // the configured policy; empty: local pages are served without one
  CspModification script_src = CspModification::kAllowed;
  CspModification style_src = CspModification::kAllowed;

  static LocalPolicy from_config(const SecurityConfig& security);
};

// Makes one nonce. The default reads the operating system's random source and aborts the process
// with "failed to get random bytes" when it fails: serving a page with a guessable nonce would
// silently weaken its policy.
using NonceSource = std::function<uint64_t()>;
uint64_t os_random_nonce();

struct CompletedPage {
  std::string text;  // the page with every nonce placeholder replaced
  std::string csp;   // the header value; empty when no policy is configured
};

// Completes the policy for one HTML response: each placeholder occurrence gets its own nonce, and
// the nonces (in order of occurrence) and then the hashes are added to "script-src" and
// "style-src", together with 'self' when the directive lacks it. A page that needs neither nonces
// nor hashes gets the configured text unchanged.
CompletedPage complete_csp(std::string page, const LocalPolicy& policy,
                           std::span<const std::string_view> script_hashes,
                           std::span<const std::string_view> style_hashes,
                           const NonceSource& next_nonce = os_random_nonce);

}  // namespace webshell
