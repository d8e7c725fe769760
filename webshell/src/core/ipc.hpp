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

struct IpcRequest {
  uint64_t id = 0;
  std::string cmd;
  Payload payload;
};

[[nodiscard]] Result<IpcRequest> decode_ipc_request(std::string_view text);
std::string encode_ipc_reply(uint64_t id, bool ok, const json& value);

}  // namespace webshell
