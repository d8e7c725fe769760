// The command channel's cost in one real WebKitGTK web view, against the
// engine's own bare script message, and the rate at which events reach a
// subscribed page.
//
//   bench-bridge [--calls N] [--rounds R] [--events N] [--event-rounds R]
//
// The shell runs with the GTK backend and its web-process extension, as the
// application does. Its one window loads a page from a loopback server in this
// process (a remote page, as the product's web application is) whose grant
// admits what the page calls. The page measures, in alternating blocks so that
// a change in the machine's load hits both alike:
//   - bridge: `await window.__webshell__.invoke('plugin:app|version')`, N/R
//   calls per block:
//     page script -> extension -> user message -> decode, grant check, dispatch
//     -> reply -> promise;
//   - bare: `await window.webkit.messageHandlers.bare.postMessage(i)`, a script
//   message handler
//     with reply registered on the same web view's content manager, answered at
//     once.
// Then, per event round, it subscribes with `plugin:event|listen` and asks the
// native side to emit N events through the shell's emit path; the native side
// notes the time of the first emit and of the page's call that reports the last
// event's receipt.
//
// Prints one line "bench-bridge-report <JSON object with every figure>" on
// stdout and exits 0; exits 1 on a failure.

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/acl.hpp"
#include "core/shell.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace {

using namespace webshell;
using Clock = std::chrono::steady_clock;

struct Options {
  int calls = 10000;
  int rounds = 10;
  int events = 10000;
  int event_rounds = 3;
};

// The page. Blocks alternate bare/bridge, starting with each in turn, after a
// warm-up of both.
constexpr const char *kPage = R"html(<!doctype html>
<meta charset="utf-8"><title>bridge benchmark</title>
<body>bridge benchmark</body>
<script>
'use strict';
const CALLS = __CALLS__, ROUNDS = __ROUNDS__, EVENTS = __EVENTS__, EVENT_ROUNDS = __EVENT_ROUNDS__;
const ws = window.__webshell__;

async function bridgeBlock(n) {
  const start = performance.now();
  for (let i = 0; i < n; i++) await ws.invoke('plugin:app|version');
  return performance.now() - start;
}

async function bareBlock(n) {
  const handler = window.webkit.messageHandlers.bare;
  const start = performance.now();
  for (let i = 0; i < n; i++) await handler.postMessage(i);
  return performance.now() - start;
}

function eventRound(round) {
  return new Promise((resolve, reject) => {
    let received = 0, first = 0, outOfOrder = 0;
    const name = 'bench-tick-' + round;
    const handler = ws.transformCallback((event) => {
      if (received === 0) first = performance.now();
      if (event.payload.seq !== received) outOfOrder++;
      received++;
      if (received === EVENTS) {
        const pageMs = performance.now() - first;
        ws.invoke('bench_events_done', {round}).then(() => resolve({pageMs, outOfOrder}), reject);
      }
    });
    ws.invoke('plugin:event|listen', {event: name, handler})
        .then(() => ws.invoke('bench_emit', {event: name, count: EVENTS, round}))
        .catch(reject);
  });
}

async function main() {
  const perBlock = Math.floor(CALLS / ROUNDS);
  const version = await ws.invoke('plugin:app|version');
  await bareBlock(500);
  await bridgeBlock(500);
  const bare = [], bridge = [];
  for (let r = 0; r < ROUNDS; r++) {
    if (r % 2 === 0) {
      bare.push(await bareBlock(perBlock));
      bridge.push(await bridgeBlock(perBlock));
    } else {
      bridge.push(await bridgeBlock(perBlock));
      bare.push(await bareBlock(perBlock));
    }
  }
  const events = [];
  for (let r = 0; r < EVENT_ROUNDS; r++) events.push(await eventRound(r));
  await ws.invoke('bench_report', {version, perBlock, bare, bridge, events, eventCount: EVENTS});
}

main().catch((e) => ws.invoke('bench_report', {error: String(e && e.stack || e)}));
</script>
)html";

std::string replace_all(std::string text, const std::string &from,
                        const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A loopback HTTP server for the page: one connection at a time, one response
// per connection.
class PageServer {
public:
  explicit PageServer(std::string page) : page_(std::move(page)) {}
  ~PageServer() {
    if (fd_ >= 0)
      ::shutdown(fd_, SHUT_RDWR), ::close(fd_);
    if (thread_.joinable())
      thread_.join();
  }

  int start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      return 0;
    }
    thread_ = std::thread([this] { serve(); });
    return ntohs(addr.sin_port);
  }

private:
  void serve() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0)
          break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const bool page = request.starts_with("GET /bench ");
      std::string body = page ? page_ : std::string("not found");
      std::string response =
          std::string(page ? "HTTP/1.1 200 OK\r\n"
                           : "HTTP/1.1 404 Not Found\r\n") +
          "Content-Type: " +
          (page ? "text/html; charset=utf-8" : "text/plain") +
          "\r\nCache-Control: no-store\r\nConnection: "
          "close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      for (size_t sent = 0; sent < response.size();) {
        ssize_t n =
            ::write(client, response.data() + sent, response.size() - sent);
        if (n <= 0)
          break;
        sent += static_cast<size_t>(n);
      }
      ::close(client);
    }
  }

  std::string page_;
  int fd_ = -1;
  std::thread thread_;
};

WebKitWebView *find_web_view(GtkWidget *widget) {
  if (WEBKIT_IS_WEB_VIEW(widget))
    return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget))
    return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView *found = nullptr;
  for (GList *c = children; c && !found; c = c->next)
    found = find_web_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The bare handler: the engine's script message with reply, answered at once
// with the value sent.
gboolean on_bare_message(WebKitUserContentManager *, JSCValue *value,
                         WebKitScriptMessageReply *reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

Status register_bare_handler() {
  WebKitWebView *view = nullptr;
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *t = toplevels; t && !view; t = t->next)
    view = find_web_view(GTK_WIDGET(t->data));
  g_list_free(toplevels);
  if (!view)
    return Error("no web view found");
  WebKitUserContentManager *content =
      webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-with-reply-received::bare",
                   G_CALLBACK(on_bare_message), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, "bare", nullptr)) {
    return Error("the bare script message handler could not be registered");
  }
  return ok();
}

struct EventRound {
  Clock::time_point first_emit;
  Clock::time_point done;
};

struct Bench {
  Options options;
  std::vector<EventRound> event_rounds;
  int exit_code = 1;
};

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

bool dispatch(Bench &bench, Invocation &inv) {
  const json &args = inv.payload().value;
  if (inv.command() == "bench_emit") {
    const int count = args.value("count", 0);
    const std::string event = args.value("event", std::string());
    const size_t round = args.value("round", size_t{0});
    if (bench.event_rounds.size() <= round)
      bench.event_rounds.resize(round + 1);
    inv.resolve(nullptr);
    AppHandle app = inv.app();
    bench.event_rounds[round].first_emit = Clock::now();
    for (int i = 0; i < count; ++i) {
      auto status = app.emit(event, json{{"seq", i}});
      if (!status.ok()) {
        std::fprintf(stderr, "bench: emit failed: %s\n",
                     status.error().message.c_str());
        app.exit(1);
        return true;
      }
    }
    return true;
  }
  if (inv.command() == "bench_events_done") {
    const size_t round = args.value("round", size_t{0});
    if (round < bench.event_rounds.size())
      bench.event_rounds[round].done = Clock::now();
    inv.resolve(nullptr);
    return true;
  }
  if (inv.command() == "bench_report") {
    json report = args;
    if (report.contains("error")) {
      std::fprintf(stderr, "bench: the page failed: %s\n",
                   report["error"].dump().c_str());
      inv.resolve(nullptr);
      inv.app().exit(1);
      return true;
    }
    json native = json::array();
    for (const auto &r : bench.event_rounds)
      native.push_back(millis(r.done - r.first_emit));
    report["eventsNativeMs"] = native;
    std::printf("bench-bridge-report %s\n", report.dump().c_str());
    std::fflush(stdout);
    bench.exit_code = 0;
    inv.resolve(nullptr);
    inv.app().exit(0);
    return true;
  }
  return false;
}

int parse_options(int argc, char **argv, Options &options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (value <= 0)
      return 1;
    if (flag == "--calls")
      options.calls = value;
    else if (flag == "--rounds")
      options.rounds = value;
    else if (flag == "--events")
      options.events = value;
    else if (flag == "--event-rounds")
      options.event_rounds = value;
    else
      return 1;
  }
  return argc % 2 == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  Bench bench;
  if (parse_options(argc, argv, bench.options) != 0) {
    std::fprintf(
        stderr,
        "usage: %s [--calls N] [--rounds R] [--events N] [--event-rounds R]\n",
        argv[0]);
    return 2;
  }
  const Options &o = bench.options;
  std::string page = kPage;
  page = replace_all(page, "__CALLS__", std::to_string(o.calls));
  page = replace_all(page, "__ROUNDS__", std::to_string(o.rounds));
  page = replace_all(page, "__EVENTS__", std::to_string(o.events));
  page = replace_all(page, "__EVENT_ROUNDS__", std::to_string(o.event_rounds));
  PageServer server(page);
  const int port = server.start();
  if (port == 0) {
    std::perror("bench: loopback server");
    return 1;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  Context context;
  context.config.identifier = "com.tamlo.bench.bridge";
  context.config.product_name = "Bridge benchmark";
  context.config.version = "1.0.0";
  WindowConfig window;
  window.label = "main";
  window.url = origin + "/bench";
  window.title = "bridge benchmark";
  context.config.windows.push_back(window);
  json capabilities = json::array({{
      {"windows", {"main"}},
      {"remote", {{"urls", {origin + "/*"}}}},
      {"commands",
       {"plugin:app|version", "plugin:event|listen", "bench_emit",
        "bench_events_done", "bench_report"}},
  }});
  auto grant = grant_from_capabilities(capabilities);
  if (!grant.ok()) {
    std::fprintf(stderr, "bench: grant: %s\n", grant.error().message.c_str());
    return 1;
  }
  context.grant = std::make_shared<const Grant>(std::move(grant).value());

  Builder builder;
  builder.setup([](AppHandle &app) -> Status {
    // A page that never reports would leave the benchmark hanging.
    g_timeout_add_seconds(
        600,
        [](gpointer data) {
          std::fprintf(stderr, "bench: no report from the page after 600 s\n");
          static_cast<AppHandle *>(data)->exit(1);
          return G_SOURCE_REMOVE;
        },
        new AppHandle(app));
    return register_bare_handler();
  });
  builder.invoke_handler(
      [&bench](Invocation &inv) { return dispatch(bench, inv); });

  auto result = run_shell(std::move(builder), std::move(context),
                          std::make_unique<gtk::GtkPlatform>(), {});
  if (!result.ok()) {
    std::fprintf(stderr, "bench: %s\n", result.error().message.c_str());
    return 1;
  }
  return *result == 0 ? bench.exit_code : *result;
}
