#pragma once
// Percent-encoding and -decoding with the URL Standard's encode sets. Input is UTF-8; every byte of
// a non-ASCII code point is in every set, so encoding works byte by byte.

#include <string>
#include <string_view>

namespace webshell {

// Each set contains the one before it in this list, except that the fragment set only extends the
// C0 control set, and special-query only adds the apostrophe to query.
enum class PercentEncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

// Whether `byte` is in `set` (bytes 0x7F and above are in every set).
bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);

// Appends `input` to `out`, writing each byte of the set as "%XX" (upper-case hex).
void percent_encode_append(std::string_view input, PercentEncodeSet set, std::string& out);

inline std::string percent_encode(std::string_view input, PercentEncodeSet set) {
  std::string out;
  percent_encode_append(input, set, out);
  return out;
}

// Replaces each "%XX" (two hex digits, any case) by its byte; any other "%" is kept as is. The
// result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace webshell
