#pragma once
// Reading the update commands' JSON arguments. Type errors use the JSON reader's usual wording
// ("invalid type: integer `42`, expected a string") inside the shell's argument error
// ("invalid args `{key}` for command `{command}`: ..."), so page scripts see the same texts for
// the updater as for every other command.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "facilities/updater/http_client.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

// "integer `42`", "floating point `1.5`", "boolean `true`", "null", "string \"x\"", "sequence",
// "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}".
Error invalid_type(const nlohmann::json& found, std::string_view expected);

// "invalid args `{key}` for command `{command}`: {cause}".
Error argument_error(std::string_view key, std::string_view command, const Error& cause);

// The value under `key`, or nullptr when the payload is no object, lacks the key or holds null
// there (every updater argument is optional).
const nlohmann::json* optional_argument(const nlohmann::json& args, std::string_view key);

// Shapes only: an array of [string, string] pairs. Names and values are checked when applied.
[[nodiscard]] Result<Headers> read_header_pairs(const nlohmann::json& value);

// A whole number of milliseconds (u64).
[[nodiscard]] Result<std::chrono::milliseconds> read_timeout(const nlohmann::json& value);

}  // namespace webshell::updater
