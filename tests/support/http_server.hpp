#pragma once
// A small HTTP/1.1 server on loopback for tests: one thread accepts, each connection is served on
// its own thread, every response closes the connection. Handlers are plain functions.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_listener.hpp"

namespace webshell::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static HttpResponse text(std::string body, std::string type = "text/plain; charset=utf-8");
  static HttpResponse not_found();
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on 127.0.0.1:port (0 picks a free port). Throws when the port is taken.
  explicit HttpServer(Handler handler, int port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  void serve(int fd);
  Handler handler_;
  std::unique_ptr<LoopbackListener> listener_;  // last: its threads use the handler
};

}  // namespace webshell::testing
