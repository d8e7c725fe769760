/*
 * Helpers that the update commands use to read optional values from a JSON payload and to turn
 * shape mistakes into the shell's usual argument error text. optional_argument finds a value, the
 * readers check its shape, and invalid_type and argument_error nest the messages. For example, a
 * `timeout` of 1.5 on `check` yields "invalid args `timeout` for command `check`: invalid type:
 * floating point `1.5`, expected u64".
 */
#include "facilities/updater/arguments.hpp"

#include <cstdint>

#include "core/args.hpp"

namespace webshell::updater {

namespace {
// A limit this long is no limit; capping it keeps deadline arithmetic far from overflow.
constexpr uint64_t kLongestTimeoutMs = uint64_t{1} << 40;  // about 35 years
}  // namespace

// The same wording as every other command's argument errors.
std::string describe_json_value(const nlohmann::json& value) { return json_type_description(value); }

Error invalid_type(const nlohmann::json& found, std::string_view expected) {
  return Error("invalid type: " + describe_json_value(found) + ", expected " +
               std::string(expected));
}

Error argument_error(std::string_view key, std::string_view command, const Error& cause) {
  return Error(invalid_args_text(std::string(key), std::string(command), cause.message));
}

// An explicit null counts as absent, so {"timeout": null} behaves like omitting the key.
const nlohmann::json* optional_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// Duplicate names are kept, in payload order. An element such as ["a"] fails with "invalid length
// 1, expected a tuple of size 2".
Result<Headers> read_header_pairs(const nlohmann::json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  Headers headers;
  headers.reserve(value.size());
  for (const auto& pair : value) {
    if (!pair.is_array()) return invalid_type(pair, "a tuple of size 2");
    if (pair.size() != 2) {
      return Error("invalid length " + std::to_string(pair.size()) +
                   ", expected a tuple of size 2");
    }
    for (const auto& part : pair) {
      if (!part.is_string()) return invalid_type(part, "a string");
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

Result<std::chrono::milliseconds> read_timeout(const nlohmann::json& value) {
  // A negative integer gets the u64 range message rather than a type error. Floats, strings and
  // other non-integers fall through to the type check below.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0) {
    return Error("invalid value: integer `" + value.dump() + "`, expected u64");
  }
  if (!value.is_number_integer()) return invalid_type(value, "u64");
  // Values above 2^40 ms are clamped, so a timeout of 2^50 becomes 1099511627776 ms.
  const uint64_t ms = std::min(value.get<uint64_t>(), kLongestTimeoutMs);
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

}  // namespace webshell::updater
