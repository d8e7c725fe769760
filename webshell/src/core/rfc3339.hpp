#pragma once
// RFC 3339 date-times (the release manifest's publication date), kept with the offset they were
// written in, so that formatting gives back an equivalent text.

#include <cstdint>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell {

struct Rfc3339Time {
  int32_t year = 1970;
  uint8_t month = 1;   // 1-12
  uint8_t day = 1;     // 1-31, valid for the month
  uint8_t hour = 0;    // 0-23
  uint8_t minute = 0;  // 0-59
  uint8_t second = 0;  // 0-60 (60 only for a leap second, which falls at 23:59:60 UTC)
  uint32_t nanosecond = 0;
  int32_t offset_minutes = 0;  // local time minus UTC; "Z" and "-00:00" are 0

  bool operator==(const Rfc3339Time&) const = default;
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". "T" and "Z" may be lower case.
// Fractions finer than a nanosecond are truncated. The error text says what is wrong.
[[nodiscard]] Result<Rfc3339Time> parse_rfc3339(std::string_view text);

// Formats in the canonical form: the fraction only when non-zero and without trailing zeros,
// "Z" for a zero offset. Fails for values that have no RFC 3339 form (a year outside 0-9999, or
// fields out of range).
[[nodiscard]] Result<std::string> format_rfc3339(const Rfc3339Time& time);

}  // namespace webshell
