#pragma once
// A guard to run before parsing JSON from outside: nlohmann's parser and the copies made of its
// result recurse once per level, so a document nested deeply enough overflows the stack.

#include <string_view>

namespace webshell {

// Whether arrays and objects in `text` nest deeper than `limit`; brackets inside strings do not
// count. Looks at the text only, so nothing deeper is ever built.
[[nodiscard]] bool json_nests_deeper_than(std::string_view text, int limit);

}  // namespace webshell
