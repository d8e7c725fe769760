#pragma once
// Semantic versions (semver.org 2.0.0) with the ordering the update client uses: precedence first,
// then build metadata as a tie-breaker (a version without build metadata ranks lowest).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.hpp"

namespace webshell {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata identifiers

  // Parses the strict form major.minor.patch[-pre][+build]; no leading "v", no surrounding space.
  static Result<Version> parse(std::string_view text);

  // Canonical text, e.g. "1.2.3-beta.1+exp.sha".
  std::string to_string() const;

  // Total order: precedence (build metadata ignored), then build metadata as a tie-breaker.
  std::strong_ordering operator<=>(const Version& other) const;
  // Exact equality, pre-release and build metadata included.
  bool operator==(const Version& other) const = default;
};

}  // namespace webshell
