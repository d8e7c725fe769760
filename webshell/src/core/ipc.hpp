#pragma once
// The bridge's wire format between a page and the shell. A request is one JSON text:
//   {"id": <callback number>, "cmd": "<command>", "payload": <JSON value>}
// or, for a raw-bytes payload, "bytes": "<base64>" instead of "payload". A reply is
//   {"id": <same number>, "ok": true|false, "value": <JSON value>}.

#include <cstdint>
#include <string>
#include <string_view>

#include "webshell/app.hpp"

namespace webshell {

// How deeply a message's JSON may nest. Copying or printing a JSON value recurses once per level,
// and any frame can post any text: a few megabytes of brackets would otherwise overflow the main
// thread's stack as soon as a command read its argument. Real arguments nest a few levels.
inline constexpr int kMaxIpcDepth = 128;

struct IpcRequest {
  uint64_t id = 0;
  std::string cmd;
  Payload payload;
};

// Errors: "malformed IPC message" (not JSON, or not an object; nesting deeper than kMaxIpcDepth),
// "malformed IPC message: id|cmd|bytes" for a missing or mistyped field.
[[nodiscard]] Result<IpcRequest> decode_ipc_request(std::string_view text);
std::string encode_ipc_reply(uint64_t id, bool ok, const json& value);

}  // namespace webshell
