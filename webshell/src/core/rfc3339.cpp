/*
 * Parses and formats RFC 3339 date-times through one shared validator. parse_rfc3339 walks the
 * text with a Reader that consumes fixed-width digit runs and single separators, fills raw fields,
 * and only then passes the assembled Rfc3339Time to range_problem. format_rfc3339 runs the same
 * check before printing, so any value the parser returns can be formatted. The offset is kept as
 * written rather than converted to UTC.
 */
#include "core/rfc3339.hpp"

#include <cstdio>

namespace webshell {
namespace {

bool is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int32_t year, int month) {
  // Indexed by month - 1, so the month must already be 1-12; range_problem checks the month on the
  // line before it calls this.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Both the parser and the formatter accept only values that this says are valid, so that a parsed
// value always formats.
const char* range_problem(const Rfc3339Time& t) {
  if (t.year < 0 || t.year > 9999) return "the year is out of range";
  if (t.month < 1 || t.month > 12) return "the month is out of range";
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return "the day is out of range";
  if (t.hour > 23) return "the hour is out of range";
  if (t.minute > 59) return "the minute is out of range";
  if (t.nanosecond > 999'999'999) return "the fraction of a second is out of range";
  // Offsets must lie strictly inside a day, -1439 to +1439 minutes.
  if (t.offset_minutes <= -24 * 60 || t.offset_minutes >= 24 * 60) {
    return "the UTC offset is out of range";
  }
  if (t.second > 60) return "the second is out of range";
  // Checked after the offset because the leap-second test needs it: at +01:00, 00:59:60 local
  // gives 59 - 60 = -1, which the double modulo wraps to 1439, that is 23:59 UTC, so it passes.
  if (t.second == 60) {
    const int local = t.hour * 60 + t.minute;
    const int utc = ((local - t.offset_minutes) % 1440 + 1440) % 1440;
    if (utc != 23 * 60 + 59) return "a leap second must fall at 23:59:60 UTC";
  }
  return nullptr;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }

  // Exactly `count` decimal digits.
  bool digits(size_t count, int32_t& out) {
    // pos_ never passes the end, so the subtraction cannot wrap; on failure neither pos_ nor out
    // changes.
    if (text_.size() - pos_ < count) return false;
    int32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }

  bool literal(char a, char b = '\0') {
    const char c = peek();
    // With b left as '\0' only a matches; peek also returns '\0' at the end, so done() is tested
    // explicitly.
    if (done() || (c != a && (b == '\0' || c != b))) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

Error problem(std::string_view what) { return Error(std::string(what)); }

}  // namespace

Result<Rfc3339Time> parse_rfc3339(std::string_view text) {
  Reader r(text);
  int32_t year, month, day, hour, minute, second;
  if (!r.digits(4, year)) return problem("the year must be four digits");
  if (!r.literal('-')) return problem("expected '-' after the year");
  if (!r.digits(2, month)) return problem("the month must be two digits");
  if (!r.literal('-')) return problem("expected '-' after the month");
  if (!r.digits(2, day)) return problem("the day must be two digits");
  if (!r.literal('T', 't')) return problem("expected 'T' between the date and the time");
  if (!r.digits(2, hour)) return problem("the hour must be two digits");
  if (!r.literal(':')) return problem("expected ':' after the hour");
  if (!r.digits(2, minute)) return problem("the minute must be two digits");
  if (!r.literal(':')) return problem("expected ':' after the minute");
  if (!r.digits(2, second)) return problem("the second must be two digits");

  uint32_t nanosecond = 0;
  if (r.literal('.')) {
    int digits = 0;
    int32_t d;
    // Each pass consumes one digit; only the first nine reach nanosecond, later ones are read and
    // dropped, which truncates finer fractions.
    while (r.digits(1, d)) {
      if (digits < 9) nanosecond = nanosecond * 10 + static_cast<uint32_t>(d);
      ++digits;
    }
    if (digits == 0) return problem("expected digits after the decimal point");
    // Scales short fractions up to nanoseconds: ".5" gives 5 after one digit, then eight
    // multiplications by 10 give 500000000.
    for (int i = digits; i < 9; ++i) nanosecond *= 10;
  }

  int32_t offset = 0;
  if (r.literal('Z', 'z')) {
    offset = 0;
  } else if (r.peek() == '+' || r.peek() == '-') {
    const int sign = r.peek() == '-' ? -1 : 1;
    r.literal(r.peek());
    int32_t oh, om;
    if (!r.digits(2, oh)) return problem("the UTC offset hour must be two digits");
    if (!r.literal(':')) return problem("expected ':' in the UTC offset");
    if (!r.digits(2, om)) return problem("the UTC offset minute must be two digits");
    // An offset of -00:00 yields 0 here, the same as Z, so it formats back as Z.
    if (oh > 23 || om > 59) return problem("the UTC offset is out of range");
    offset = sign * (oh * 60 + om);
  } else {
    return problem("expected 'Z' or a UTC offset");
  }
  if (!r.done()) return problem("unexpected text after the date-time");

  Rfc3339Time t;
  t.year = year;
  t.month = static_cast<uint8_t>(month);
  t.day = static_cast<uint8_t>(day);
  t.hour = static_cast<uint8_t>(hour);
  t.minute = static_cast<uint8_t>(minute);
  t.second = static_cast<uint8_t>(second);
  t.nanosecond = nanosecond;
  t.offset_minutes = offset;
  if (const char* p = range_problem(t)) return problem(p);
  return t;
}

Result<std::string> format_rfc3339(const Rfc3339Time& t) {
  if (const char* p = range_problem(t)) return problem(p);
  char buf[64];
  // The unsigned{} conversions match %u for the uint8_t fields; a year already checked to be
  // 0-9999 always fills four digits.
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", t.year, unsigned{t.month},
                        unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanosecond != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09u", t.nanosecond);
    // nanosecond is non-zero, so some digit after the point is non-zero and stripping trailing
    // zeros stops before the '.': 500000000 becomes ".5".
    std::string fraction(buf, static_cast<size_t>(n));
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (t.offset_minutes == 0) {
    out += 'Z';
  } else {
    // range_problem has kept the magnitude under 1440, so the hour part is at most 23.
    const int32_t magnitude = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace webshell
