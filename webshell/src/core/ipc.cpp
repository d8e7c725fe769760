/*
 * Decodes a page's request text into an IpcRequest and encodes replies. Nesting depth is checked
 * before parsing, so over-deep text is refused without building anything. When both "bytes" and
 * "payload" are present, only the bytes are kept.
 */
#include "core/ipc.hpp"

#include "core/base64.hpp"
#include "core/json_depth.hpp"

namespace webshell {

Result<IpcRequest> decode_ipc_request(std::string_view text) {
  if (json_nests_deeper_than(text, kMaxIpcDepth)) return Error("malformed IPC message");
  // With allow_exceptions false, invalid text yields a discarded value instead of throwing.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Error("malformed IPC message");
  IpcRequest request;
  auto id = doc.find("id");
  // is_number_unsigned rejects negative and fractional ids; nlohmann parses a non-negative integer
  // literal as unsigned.
  if (id == doc.end() || !id->is_number_unsigned()) return Error("malformed IPC message: id");
  request.id = id->get<uint64_t>();
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return Error("malformed IPC message: cmd");
  request.cmd = cmd->get<std::string>();
  if (auto bytes = doc.find("bytes"); bytes != doc.end()) {
    if (!bytes->is_string()) return Error("malformed IPC message: bytes");
    auto decoded = base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return Error("malformed IPC message: bytes");
    request.payload.kind = Payload::Kind::Bytes;
    request.payload.bytes = std::move(decoded).value();
    request.payload.value = nullptr;
  } else if (auto payload = doc.find("payload"); payload != doc.end()) {
    // With neither field present, the payload keeps its default value.
    request.payload.value = std::move(*payload);
  }
  return request;
}

std::string encode_ipc_reply(uint64_t id, bool ok, const json& value) {
  json reply = {{"id", id}, {"ok", ok}, {"value", value}};
  // replace stops a reply that holds invalid UTF-8 from throwing during dump.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace webshell
