#include "core/rfc3339.hpp"

#include <gtest/gtest.h>

namespace webshell {
namespace {

TEST(Rfc3339Test, ParsesAndFormatsCanonically) {
  struct Case {
    const char* input;
    const char* formatted;
  };
  const Case cases[] = {
      {"2024-02-29T12:30:00Z", "2024-02-29T12:30:00Z"},
      {"2020-06-08T19:25:57.935Z", "2020-06-08T19:25:57.935Z"},
      {"2020-06-08t19:25:57.500000000z", "2020-06-08T19:25:57.5Z"},
      {"2020-06-08T19:25:57.1234567891234Z", "2020-06-08T19:25:57.123456789Z"},
      {"2020-06-08T19:25:57+02:00", "2020-06-08T19:25:57+02:00"},
      {"2020-06-08T19:25:57-05:30", "2020-06-08T19:25:57-05:30"},
      {"2020-06-08T19:25:57+00:00", "2020-06-08T19:25:57Z"},
      {"2020-06-08T19:25:57-00:00", "2020-06-08T19:25:57Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2016-12-31T15:59:60-08:00", "2016-12-31T15:59:60-08:00"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error().message;
    auto text = format_rfc3339(*parsed);
    ASSERT_TRUE(text.ok()) << c.input;
    EXPECT_EQ(*text, c.formatted);
  }
}

TEST(Rfc3339Test, KeepsFieldsAndOffset) {
  auto t = parse_rfc3339("1999-12-31T23:05:09.000001-01:15");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, (Rfc3339Time{1999, 12, 31, 23, 5, 9, 1000, -75}));
}

TEST(Rfc3339Test, RejectsMalformedOrOutOfRange) {
  for (const char* text : {"",
                           "2020-06-08",
                           "2020-06-08T19:25:57",
                           "2020-06-08 19:25:57Z",
                           "20-06-08T19:25:57Z",
                           "2020-6-08T19:25:57Z",
                           "2020-06-08T19:25Z",
                           "2020-06-08T19:25:57.Z",
                           "2020-06-08T19:25:57+0200",
                           "2020-06-08T19:25:57+24:00",
                           "2020-06-08T19:25:57+02:60",
                           "2020-06-08T19:25:57Zjunk",
                           " 2020-06-08T19:25:57Z",
                           "2020-13-01T00:00:00Z",
                           "2020-00-01T00:00:00Z",
                           "2023-02-29T00:00:00Z",
                           "1900-02-29T00:00:00Z",
                           "2020-04-31T00:00:00Z",
                           "2020-06-08T24:00:00Z",
                           "2020-06-08T23:60:00Z",
                           "2020-06-08T23:59:61Z",
                           "2020-06-08T12:00:60Z",
                           "+2020-06-08T19:25:57Z"}) {
    auto r = parse_rfc3339(text);
    EXPECT_FALSE(r.ok()) << '"' << text << '"';
  }
}

TEST(Rfc3339Test, FormatRefusesValuesWithoutATextForm) {
  for (const Rfc3339Time& t :
       {Rfc3339Time{10000, 1, 1, 0, 0, 0, 0, 0}, Rfc3339Time{-1, 1, 1, 0, 0, 0, 0, 0},
        Rfc3339Time{2020, 2, 30, 0, 0, 0, 0, 0}, Rfc3339Time{2020, 1, 1, 0, 0, 0, 1'000'000'000, 0},
        Rfc3339Time{2020, 1, 1, 0, 0, 0, 0, 24 * 60}}) {
    EXPECT_FALSE(format_rfc3339(t).ok()) << t.year << '-' << int{t.day};
  }
}

}  // namespace
}  // namespace webshell
