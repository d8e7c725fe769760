/*
 * Reads named arguments out of a command's JSON payload and words the errors for bad ones.
 * required_argument is the common first step: it rejects a bytes payload and a non-object value,
 * and string_argument adds a type check whose message names the found value through
 * json_type_description. optional_string_argument is looser: a bytes payload, a non-object value,
 * a missing key and null all give nullopt.
 */
#include "core/args.hpp"

#include <cmath>
#include <cstdio>

namespace webshell {

std::string json_type_description(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_float: {
      double d = value.get<double>();
      std::string text = json(d).dump();
      // The reader writes integral floats with a trailing ".0", as Rust's Display does.
      if (std::isfinite(d) && text.find_first_of(".eE") == std::string::npos) text += ".0";
      // E.g. dumped text "3" becomes "floating point `3.0`", while "1.5" and "1e+20" already hold
      // a point or exponent and stay as dumped.
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      // dump() keeps the quotes and escapes, so the string x reads as string "x".
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& error) {
  return "invalid args `" + key + "` for command `" + command + "`: " + error;
}

Result<json> required_argument(const std::string& command, const Payload& payload, const std::string& key) {
  if (payload.kind == Payload::Kind::Bytes) {
    return Error("command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  // A non-object payload, such as an array or a bare string, gets the same missing-key error as an
  // absent key.
  if (!payload.value.is_object()) return Error("command " + command + " missing required key " + key);
  auto it = payload.value.find(key);
  if (it == payload.value.end()) return Error("command " + command + " missing required key " + key);
  return *it;
}

Result<std::string> string_argument(const std::string& command, const Payload& payload, const std::string& key) {
  json value = TRY_VALUE(required_argument(command, payload, key));
  // This type error names neither key nor command; invalid_args_text is the wording that adds
  // them.
  if (!value.is_string()) return Error("invalid type: " + json_type_description(value) + ", expected a string");
  return value.get<std::string>();
}

Result<std::optional<std::string>> optional_string_argument(const std::string& command, const Payload& payload,
                                                            const std::string& key) {
  if (payload.kind == Payload::Kind::Bytes || !payload.value.is_object()) return std::optional<std::string>();
  auto it = payload.value.find(key);
  // An explicit null counts as absent, so {"k": null} and {} both give nullopt for "k".
  if (it == payload.value.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return Error("invalid type: " + json_type_description(*it) + ", expected a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace webshell
