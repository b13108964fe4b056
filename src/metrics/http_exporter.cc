#include "metrics/http_exporter.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "base/context.h"
#include "base/host_port.h"
#include "logging/logger_impl.h"
#include "metrics/text_exposition.h"

namespace qavo::metrics {
namespace {

constexpr std::string_view kNotFoundBody = "404 page not found\n";

std::string PathWithLeadingSlash(std::string_view path) {
  std::string result;
  if (!path.starts_with('/')) result += '/';
  result += path;
  return result;
}

// SO_REUSEADDR lets a restarted process bind while old connections linger,
// but, unlike the SO_REUSEPORT that cpp-httplib sets by default, never lets
// two servers listen on one port. IPv6 sockets also take IPv4 connections.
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

}  // namespace

HttpExporter::HttpExporter(std::string listen_address, std::string_view path, const LoggerPtr& logger,
                           ExporterTimings timings)
    : listen_address_(std::move(listen_address)),
      path_(PathWithLeadingSlash(path)),
      logger_(NewFromLogger(logger, "thread_type", "http_server")),
      timings_(timings),
      ticks_(std::make_shared<Counter>(
          MetricInfo{"exporter_ticks", "A tick counter that increases every time the exporter is accessed"})) {
  // The registry is empty, so the first registration cannot fail.
  (void)registry_.Register(ticks_);
}

HttpExporter::~HttpExporter() {
  std::lock_guard lock(lifecycle_mu_);
  if (running_) RequestStop();
  if (serving_.joinable()) serving_.join();
}

Result<void> HttpExporter::Start() {
  std::lock_guard lock(lifecycle_mu_);
  if (running_) return Fail(Error("the exporter is already running"));
  logger_->Notice("starting", "listening_addr", listen_address_, "http_path", path_, "metric_collectors_count",
                  CollectorCount());
  // A thread left from a stop that ran out of time ends with its requests.
  if (serving_.joinable()) serving_.join();

  auto server = std::make_unique<httplib::Server>();
  server->set_socket_options(SetListenSocketOptions);
  server->set_keep_alive_timeout(timings_.keep_alive.count());
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    if (request.path == path_) {
      ServeMetrics(request, response);
    } else {
      response.status = 404;
      response.set_content(kNotFoundBody.data(), kNotFoundBody.size(), "text/plain; charset=utf-8");
    }
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);

  auto port = Bind(*server);
  if (!port) return Fail(port.error());

  // Bound and listening: connections are accepted from here on.
  logger_->Notice("started");
  std::promise<void> served;
  served_ = served.get_future();
  serving_ = std::thread([this, server = server.get(), served = std::move(served)]() mutable {
    // False only when serving ended without a stop.
    if (!server->listen_after_bind()) {
      logger_->Error("died", Error(fmt::format("the HTTP server on {} stopped accepting connections", listen_address_)));
    }
    served.set_value();
  });
  server_ = std::move(server);
  port_ = *port;
  running_ = true;
  return {};
}

Result<void> HttpExporter::Stop() {
  std::lock_guard lock(lifecycle_mu_);
  if (!running_) return Fail(Error("the exporter is not running"));
  logger_->Notice("shutting_down", "state", "waiting_for_cleanup");
  const auto deadline = std::chrono::steady_clock::now() + timings_.shutdown_limit;
  RequestStop();
  const bool served = served_.wait_until(deadline) == std::future_status::ready;
  running_ = false;
  port_.reset();
  if (!served) {
    const Error error = Error::Of(kDeadlineExceeded);
    logger_->Error("graceful_shutdown_failed", error);
    return Fail(error);
  }
  serving_.join();
  logger_->Notice("shutdown_complete");
  return {};
}

void HttpExporter::RequestStop() {
  // The server ignores stop() until its serving loop has begun.
  while (!server_->is_running() && served_.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
  }
  server_->stop();
}

Result<int> HttpExporter::Bind(httplib::Server& server) const {
  const auto address = SplitHostPort(listen_address_);
  if (!address) return Fail(Error::Wrap(fmt::format("listen tcp: {}", address.error().message()), address.error()));
  const std::optional<int> port = ParsePort(address->port);
  if (!port) return Fail(Error(fmt::format("listen tcp: address {}: invalid port", listen_address_)));

  // An empty host means every interface: IPv6 and IPv4 where the host has
  // IPv6, else IPv4 only.
  const std::vector<std::string> hosts =
      address->host.empty() ? std::vector<std::string>{"::", "0.0.0.0"} : std::vector<std::string>{address->host};
  for (const std::string& host : hosts) {
    const int bound = BindTo(server, host, *port);
    if (bound >= 0) return bound;
    const int reason = errno;
    if (&host == &hosts.back() || (reason != EAFNOSUPPORT && reason != EADDRNOTAVAIL)) {
      const std::string why = reason != 0 ? std::system_category().message(reason) : "cannot bind the address";
      return Fail(Error(fmt::format("listen tcp {}: {}", listen_address_, why)));
    }
  }
  return Fail(Error(fmt::format("listen tcp {}: no address to bind", listen_address_)));
}

void HttpExporter::ServeMetrics(const httplib::Request& request, httplib::Response& response) {
  ticks_->Inc();
  logger_->Info("received_request", "remote_addr", JoinHostPort(request.remote_addr, std::to_string(request.remote_port)),
                "method", request.method, "request_uri", request.target, "user_agent",
                request.get_header_value("User-Agent"));
  response.set_content(TextExposition(registry_.Gather()), std::string(kTextExpositionContentType));
}

Result<void> HttpExporter::RegisterNewCollector(const std::string& id, CollectorPtr collector) {
  logger_->Debug("register_new_collector", "collector_id", id);
  {
    std::lock_guard lock(collectors_mu_);
    if (!collectors_.emplace(id, collector).second) return Fail(Error(fmt::format("collector {} already exists", id)));
  }
  if (auto registered = registry_.Register(std::move(collector)); !registered) {
    std::lock_guard lock(collectors_mu_);
    collectors_.erase(id);
    return registered;
  }
  return {};
}

std::map<std::string, CollectorPtr> HttpExporter::ListCollectors() const {
  std::lock_guard lock(collectors_mu_);
  return collectors_;
}

std::size_t HttpExporter::CollectorCount() const {
  std::lock_guard lock(collectors_mu_);
  return collectors_.size();
}

std::string HttpExporter::String() const {
  return fmt::format("Exporter {}{} with {} collectors", listen_address_, path_, CollectorCount());
}

std::optional<int> HttpExporter::port() const {
  std::lock_guard lock(lifecycle_mu_);
  return port_;
}

}  // namespace qavo::metrics
