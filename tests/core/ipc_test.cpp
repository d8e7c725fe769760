// The bridge's wire format, and a page's message on its way through the shell
// to the reply.

#include <gtest/gtest.h>

#include <thread>

#include "core/acl.hpp"
#include "core/ipc.hpp"
#include "core/shell.hpp"
#include "support/fake_platform.hpp"

namespace webshell {
namespace {

using testing::FakePlatform;

std::string nested(int depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(IpcDecode, ReadsJsonAndBytesPayloads) {
  auto plain = decode_ipc_request(
      R"({"id":7,"cmd":"plugin:app|version","payload":{"a":[1,"x"]}})");
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_EQ(plain->id, 7u);
  EXPECT_EQ(plain->cmd, "plugin:app|version");
  EXPECT_EQ(plain->payload.kind, Payload::Kind::Json);
  EXPECT_EQ(plain->payload.value, json::parse(R"({"a":[1,"x"]})"));

  auto bytes = decode_ipc_request(R"({"id":1,"cmd":"c","bytes":"AAH/"})");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(bytes->payload.kind, Payload::Kind::Bytes);
  EXPECT_EQ(bytes->payload.bytes, (std::vector<uint8_t>{0x00, 0x01, 0xff}));

  auto bare = decode_ipc_request(R"({"id":1,"cmd":"c"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->payload.value, json::object());
}

TEST(IpcDecode, RefusesMalformedMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "malformed IPC message"},
      {"not json", "malformed IPC message"},
      {"[1]", "malformed IPC message"},
      {R"({"cmd":"c"})", "malformed IPC message: id"},
      {R"({"id":-1,"cmd":"c"})", "malformed IPC message: id"},
      {R"({"id":1.5,"cmd":"c"})", "malformed IPC message: id"},
      {R"({"id":1})", "malformed IPC message: cmd"},
      {R"({"id":1,"cmd":7})", "malformed IPC message: cmd"},
      {R"({"id":1,"cmd":"c","bytes":7})", "malformed IPC message: bytes"},
      {R"({"id":1,"cmd":"c","bytes":"***"})", "malformed IPC message: bytes"},
  };
  for (const auto &[text, error] : cases) {
    auto request = decode_ipc_request(text);
    ASSERT_FALSE(request.ok()) << text;
    EXPECT_EQ(request.error().message, error) << text;
  }
}

TEST(IpcDecode, BoundsNestingBeforeParsing) {
  auto message = [](const std::string &payload) {
    return R"({"id":1,"cmd":"c","payload":{"v":)" + payload + "}}";
  };
  // The message object and the payload object are two levels already.
  EXPECT_TRUE(decode_ipc_request(message(nested(kMaxIpcDepth - 2))).ok());
  EXPECT_FALSE(decode_ipc_request(message(nested(kMaxIpcDepth - 1))).ok());
  // Brackets inside strings, escaped quotes included, are text.
  const std::string text = "\"\\\"" + std::string(1000, '[') + "\"";
  auto request = decode_ipc_request(message(text));
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->payload.value["v"], "\"" + std::string(1000, '['));
}

TEST(IpcReply, CarriesIdAndValueAndReplacesInvalidText) {
  EXPECT_EQ(encode_ipc_reply(3, false, "Command x not found"),
            R"({"id":3,"ok":false,"value":"Command x not found"})");
  auto reply = json::parse(encode_ipc_reply(4, true, std::string("a\xff")));
  EXPECT_EQ(reply["value"], "a\xEF\xBF\xBD");
}

// The shell with one window "main" on the fake platform; the local page may use
// the event commands, the product's origin only listen.
struct ShellFixture {
  std::shared_ptr<FakePlatform::State> state =
      std::make_shared<FakePlatform::State>();
  std::unique_ptr<Shell> shell;
  WindowId main = 0;

  explicit ShellFixture(CommandDispatcher dispatcher = nullptr) {
    Context context;
    auto grant = grant_from_capabilities(json::parse(R"([
      {"windows": ["main"], "commands": ["plugin:event|listen", "plugin:event|emit_to", "later"]},
      {"windows": ["main"], "remote": {"urls": ["https://tamlo.app/*"]},
       "commands": ["plugin:event|listen"]}])"));
    context.grant = std::make_shared<const Grant>(std::move(grant).value());
    Builder builder;
    if (dispatcher)
      builder.invoke_handler(std::move(dispatcher));
    shell = std::make_unique<Shell>(std::move(context),
                                    std::make_unique<FakePlatform>(state),
                                    std::move(builder));
    WindowConfig config;
    config.label = "main";
    EXPECT_TRUE(shell->create_window(config).ok());
    main = *state->id_of("main");
  }

  // The replies the page receives for `body` posted from `page`; `before_loop`
  // gets those sent before the run loop ran again.
  std::vector<json>
  post(const std::string &body,
       const std::string &page = "webshell://localhost/index.html",
       std::vector<json> *before_loop = nullptr) {
    std::vector<json> replies;
    shell->on_ipc_message(
        main, IpcMessage{body, page, true},
        [&](std::string reply) { replies.push_back(json::parse(reply)); });
    if (before_loop)
      *before_loop = replies;
    state->drain();
    return replies;
  }
};

TEST(IpcShell, AnswersEachRequestOnceWithItsId) {
  ShellFixture f;
  auto replies = f.post(
      R"({"id":9,"cmd":"plugin:event|listen","payload":{"event":"e","handler":3}})",
      "https://tamlo.app/app");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["id"], 9);
  EXPECT_EQ(replies[0]["ok"], true);

  replies = f.post(
      R"({"id":10,"cmd":"plugin:event|emit_to","payload":{"event":"e"}})",
      "https://tamlo.app/app");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(
      replies[0],
      json::parse(
          R"({"id":10,"ok":false,"value":"Command plugin:event|emit_to not allowed by ACL"})"));

  EXPECT_TRUE(f.post("{").empty()); // no id: nobody to answer
}

TEST(IpcShell, RepliesAtOnceOnTheMainThreadAndThroughTheLoopFromOthers) {
  ShellFixture f([](Invocation &inv) {
    if (inv.command() != "later")
      return false;
    std::thread([inv] { inv.resolve("from a worker"); }).join();
    return true;
  });
  std::vector<json> early;
  auto replies = f.post(
      R"({"id":1,"cmd":"plugin:event|listen","payload":{"event":"e","handler":3}})",
      "webshell://localhost/index.html", &early);
  EXPECT_EQ(early.size(), 1u);
  EXPECT_EQ(replies.size(), 1u);

  replies = f.post(R"({"id":2,"cmd":"later"})",
                   "webshell://localhost/index.html", &early);
  EXPECT_TRUE(early.empty()); // the engine is not touched from the worker
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["value"], "from a worker");
}

TEST(IpcShell, DeeplyNestedArgumentFromAPageIsDroppedNotCopied) {
  ShellFixture f;
  // Reading "event" copies the value: a million levels of copying recursion
  // would overflow the stack and end the process.
  const std::string body =
      R"({"id":1,"cmd":"plugin:event|listen","payload":{"handler":1,"event":)" +
      nested(1000000) + "}}";
  EXPECT_TRUE(f.post(body, "https://tamlo.app/app").empty());
}

TEST(IpcShell, EmitToWithANonTextLabelIsAnArgumentError) {
  ShellFixture f;
  auto replies = f.post(
      R"({"id":2,"cmd":"plugin:event|emit_to","payload":{"event":"e","target":{"label":5}}})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["ok"], false);
  EXPECT_EQ(replies[0]["value"],
            "invalid args `target` for command `plugin:event|emit_to`: invalid "
            "type: integer `5`, expected a string");
}

} // namespace
} // namespace webshell
