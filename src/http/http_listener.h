// HttpListener serves one cpp-httplib server on a TCP address from a thread
// of its own, with the socket behaviour every HTTP endpoint of this system
// shares:
// - SO_REUSEADDR, but never the SO_REUSEPORT that cpp-httplib sets by
//   default, so that a port in use fails the bind instead of being shared;
// - IPv6 sockets that take IPv4 callers as well, and an empty host meaning
//   every interface;
// - idle keep-alive connections closed after a short time (1 s), so that a
//   stop waits only for requests that are really in progress;
// - a limit on how long a stop waits for them.
//
// Bind binds and listens before it returns, so an address in use fails
// there; connections are accepted once Serve has started the serving thread.
//
//   auto server = std::make_unique<httplib::Server>();
//   server->Get("/x", handler);
//   auto listener = HttpListener::Bind("127.0.0.1:0", std::move(server));
//   if (!listener) return Fail(listener.error());
//   (*listener)->Serve();
//
// Thread-safety: Serve, Stop and the destructor are called by the owner, one
// at a time; the routes' handlers run on the server's own threads.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error/error.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace qavo {

struct HttpListenerTimings {
  // How long Stop lets requests in progress finish.
  std::chrono::milliseconds shutdown_limit = std::chrono::seconds(5);
  // How long an idle keep-alive connection stays open.
  std::chrono::seconds keep_alive = std::chrono::seconds(1);
};

class HttpListener {
 public:
  // Binds `address`, host:port (port 0 takes a free port), for `server`,
  // whose routes are set. Fails with the texts of a TCP listen: "listen tcp:
  // address <address>: missing port in address", "... invalid port", or
  // "listen tcp <address>: <reason>", such as "Address already in use".
  static Result<std::unique_ptr<HttpListener>> Bind(std::string_view address, std::unique_ptr<httplib::Server> server,
                                                    HttpListenerTimings timings = {});

  // Stops serving, if still serving, and waits for the serving thread.
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // The bound port.
  int port() const { return port_; }

  // Starts accepting connections on the serving thread and returns once it
  // accepts. `died`, when given, runs on that thread if serving ends without
  // a Stop (the accept loop failed).
  void Serve(std::function<void()> died = {});

  // Stops accepting and waits for the requests in progress, at most
  // `shutdown_limit` (nothing to do before Serve or after a Stop that
  // succeeded); then fails with "context deadline exceeded"
  // (kDeadlineExceeded), and the serving thread ends with its requests,
  // joined by the destructor.
  Result<void> Stop();

 private:
  HttpListener(std::unique_ptr<httplib::Server> server, int port, HttpListenerTimings timings);

  const std::unique_ptr<httplib::Server> server_;
  const int port_;
  const HttpListenerTimings timings_;
  std::thread serving_;
  // Ready when the serving thread has stopped serving.
  std::future<void> served_;
};

}  // namespace qavo
