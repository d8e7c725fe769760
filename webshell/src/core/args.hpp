#pragma once
// Reading command arguments from a payload, with the error wordings page scripts see.

#include <optional>
#include <string>

#include "webshell/app.hpp"

namespace webshell {

// How the JSON reader names a value in a type error: "integer `42`", "null", "boolean `true`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string json_type_description(const json& value);

// The argument error for a required string `key` of `command`, or the string.
[[nodiscard]] Result<std::string> string_argument(const std::string& command, const Payload& payload,
                                                  const std::string& key);

// Optional arguments: absent or null gives nullopt; a value of another type is an error.
[[nodiscard]] Result<std::optional<std::string>> optional_string_argument(const std::string& command,
                                                                          const Payload& payload, const std::string& key);

// The reply text for an argument error: "invalid args `{key}` for command `{command}`: {error}".
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& error);

// The raw JSON value of `key`, or the "missing required key" / bytes-payload error.
[[nodiscard]] Result<json> required_argument(const std::string& command, const Payload& payload,
                                             const std::string& key);

}  // namespace webshell
