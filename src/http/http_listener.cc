#include "http/http_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "base/async/context.h"
#include "base/os/host_port.h"

namespace qavo {
namespace {

// SO_REUSEADDR lets a restarted process bind while old connections linger,
// but, unlike SO_REUSEPORT, never lets two servers listen on one port.
void SetListenSocketOptions(socket_t sock) {
  const int yes = 1;
  const int no = 0;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);  // fails harmlessly on IPv4 sockets
}

std::optional<int> ParsePort(std::string_view text) {
  if (text.empty()) return 0;
  int port = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

// Binds `host` and `port` (0 for any free port); the bound port, or -1 with
// errno telling why.
int BindTo(httplib::Server& server, const std::string& host, int port) {
  errno = 0;
  if (port == 0) return server.bind_to_any_port(host);
  return server.bind_to_port(host, port) ? port : -1;
}

// Binds `address` on `server`; the bound port or the error.
Result<int> BindAddress(httplib::Server& server, std::string_view address) {
  const auto split = SplitHostPort(address);
  if (!split) return Fail(Error::Wrap(fmt::format("listen tcp: {}", split.error().message()), split.error()));
  const std::optional<int> port = ParsePort(split->port);
  if (!port) return Fail(Error(fmt::format("listen tcp: address {}: invalid port", address)));

  // An empty host means every interface: IPv6 and IPv4 where the host has
  // IPv6, else IPv4 only.
  const std::vector<std::string> hosts =
      split->host.empty() ? std::vector<std::string>{"::", "0.0.0.0"} : std::vector<std::string>{split->host};
  for (const std::string& host : hosts) {
    const int bound = BindTo(server, host, *port);
    if (bound >= 0) return bound;
    const int reason = errno;
    if (&host == &hosts.back() || (reason != EAFNOSUPPORT && reason != EADDRNOTAVAIL)) {
      const std::string why = reason != 0 ? std::system_category().message(reason) : "cannot bind the address";
      return Fail(Error(fmt::format("listen tcp {}: {}", address, why)));
    }
  }
  return Fail(Error(fmt::format("listen tcp {}: no address to bind", address)));
}

}  // namespace

Result<std::unique_ptr<HttpListener>> HttpListener::Bind(std::string_view address,
                                                         std::unique_ptr<httplib::Server> server,
                                                         HttpListenerTimings timings) {
  server->set_socket_options(SetListenSocketOptions);
  server->set_keep_alive_timeout(timings.keep_alive.count());
  const Result<int> port = BindAddress(*server, address);
  if (!port) return Fail(port.error());
  return std::unique_ptr<HttpListener>(new HttpListener(std::move(server), *port, timings));
}

HttpListener::HttpListener(std::unique_ptr<httplib::Server> server, int port, HttpListenerTimings timings)
    : server_(std::move(server)), port_(port), timings_(timings) {}

HttpListener::~HttpListener() {
  if (!serving_.joinable()) return;
  server_->stop();
  serving_.join();
}

void HttpListener::Serve(std::function<void()> died) {
  std::promise<void> served;
  served_ = served.get_future();
  serving_ = std::thread([this, died = std::move(died), served = std::move(served)]() mutable {
    // False only when serving ended without a stop.
    if (!server_->listen_after_bind() && died) died();
    served.set_value();
  });
  // The server ignores stop() until its serving loop has begun.
  while (!server_->is_running() && served_.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
  }
}

Result<void> HttpListener::Stop() {
  if (!serving_.joinable()) return {};
  const auto deadline = std::chrono::steady_clock::now() + timings_.shutdown_limit;
  server_->stop();
  if (served_.wait_until(deadline) != std::future_status::ready) return Fail(Error::Of(kDeadlineExceeded));
  serving_.join();
  return {};
}

}  // namespace qavo
