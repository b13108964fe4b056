/*
 * Serves a registry's metrics as text on one HTTP path and manages the collectors behind it.
 * Registered collectors live both in a map by identifier, which backs the listing and the count,
 * and in the registry, which a scrape reads. Start binds a listener whose handler calls back into
 * the exporter, and Stop shuts it down. One mutex guards the map and another the listener's life
 * cycle; where both are needed, the life cycle one is taken first.
 */
#include "metrics/http_exporter.h"

#include <fmt/format.h>
#include <httplib.h>

#include "base/os/host_port.h"
#include "logging/logger_impl.h"
#include "metrics/async_metrics_collector.h"
#include "metrics/text_exposition.h"

namespace qavo::metrics {
namespace {

constexpr std::string_view kNotFoundBody = "404 page not found\n";

// "metrics" becomes "/metrics" and an empty path becomes "/", so the result can be compared
// directly with a request's path.
std::string PathWithLeadingSlash(std::string_view path) {
  std::string result;
  if (!path.starts_with('/')) result += '/';
  result += path;
  return result;
}

}  // namespace

// The tick counter goes into the registry alone, not into collectors_, so it is scraped but
// neither listed nor counted by String.
HttpExporter::HttpExporter(std::string listen_address, std::string_view path, const LoggerPtr& logger,
                           ExporterTimings timings, QuitChannelPtr quit)
    : listen_address_(std::move(listen_address)),
      path_(PathWithLeadingSlash(path)),
      logger_(NewFromLogger(logger, "thread_type", "http_server")),
      timings_(timings),
      quit_(std::move(quit)),
      ticks_(std::make_shared<Counter>(
          MetricInfo{"exporter_ticks", "A tick counter that increases every time the exporter is accessed"})) {
  // The registry is empty, so the first registration cannot fail.
  (void)registry_.Register(ticks_);
}

HttpExporter::~HttpExporter() {
  std::lock_guard lock(lifecycle_mu_);
  // Waits for the server's threads while the members their handler uses still exist. The lock is
  // held meanwhile, so the handler must never take lifecycle_mu_.
  listener_.reset();
}

Result<void> HttpExporter::Start() {
  std::lock_guard lock(lifecycle_mu_);
  if (running_) return Fail(Error("the exporter is already running"));
  logger_->Notice("starting", "listening_addr", listen_address_, "http_path", path_, "metric_collectors_count",
                  CollectorCount());
  // A listener left from a stop that ran out of time ends with its requests.
  listener_.reset();

  auto server = std::make_unique<httplib::Server>();
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    // The path excludes the query, so "/metrics?x=1" matches "/metrics"; the comparison is exact,
    // so "/metrics/" gets the 404.
    if (request.path == path_) {
      ServeMetrics(request, response);
    } else {
      response.status = 404;
      response.set_content(kNotFoundBody.data(), kNotFoundBody.size(), "text/plain; charset=utf-8");
    }
  };
  // The same handler is set for each method, so the path alone decides the answer; httplib also
  // sends HEAD requests to the GET handlers.
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);

  // A failed bind returns with listener_ null and running_ false, so Start can be tried again.
  auto listener = HttpListener::Bind(listen_address_, std::move(server), timings_);
  if (!listener) return Fail(listener.error());

  // Bound and listening: connections are accepted from here on.
  logger_->Notice("started");
  (*listener)->Serve([this] {
    logger_->Error("died", Error(fmt::format("the HTTP server on {} stopped accepting connections", listen_address_)));
  });
  listener_ = std::move(*listener);
  running_ = true;
  return {};
}

Result<void> HttpExporter::Stop() {
  std::lock_guard lock(lifecycle_mu_);
  if (!running_) return Fail(Error("the exporter is not running"));
  logger_->Notice("shutting_down", "state", "waiting_for_cleanup");
  if (quit_ != nullptr) quit_->Send(true);
  // Cleared before the listener stops, so the exporter counts as stopped even when the time limit
  // passes; a second Stop then fails as not running, and a new Start is allowed.
  running_ = false;
  if (auto stopped = listener_->Stop(); !stopped) {
    logger_->Error("graceful_shutdown_failed", stopped.error());
    // Returns without resetting listener_, because destroying it here would wait for the very
    // requests that overran the limit.
    return stopped;
  }
  listener_.reset();
  logger_->Notice("shutdown_complete");
  return {};
}

Result<void> HttpExporter::Run(const StopWait& wait_for_stop) {
  if (auto started = Start(); !started) return started;
  wait_for_stop();
  return Stop();
}

void HttpExporter::ServeMetrics(const httplib::Request& request, httplib::Response& response) {
  // Must come before Gather below: the first request to a new exporter then reads a tick count of
  // 1, not 0.
  ticks_->Inc();
  logger_->Info("received_request", "remote_addr",
                JoinHostPort(UnmapIPv4(request.remote_addr), std::to_string(request.remote_port)), "method",
                request.method, "request_uri", request.target, "user_agent", request.get_header_value("User-Agent"));
  response.set_content(TextExposition(registry_.Gather()), std::string(kTextExpositionContentType));
}

Result<void> HttpExporter::RegisterNewCollector(const std::string& id, CollectorPtr collector) {
  logger_->Debug("register_new_collector", "collector_id", id);
  // Without a quit channel nothing could ever stop its fetching.
  if (quit_ == nullptr && dynamic_cast<const AsyncMetricsCollector*>(collector.get()) != nullptr) {
    return Fail(
        Error(fmt::format("{} is an AsyncMetricsCollector. You need to instantiate the exporter with a quit "
                          "channel when using AsyncMetricsCollectors",
                          id)));
  }
  {
    std::lock_guard lock(collectors_mu_);
    // Claims the identifier before touching the registry, so of two concurrent calls with the same
    // one, only one gets through. emplace leaves an existing entry alone, and the map takes a copy
    // of the pointer because the original is moved into the registry below.
    if (!collectors_.emplace(id, collector).second) return Fail(Error(fmt::format("collector {} already exists", id)));
  }
  if (auto registered = registry_.Register(std::move(collector)); !registered) {
    std::lock_guard lock(collectors_mu_);
    // Gives the identifier back, so that a refused collector isn't listed and the name can be used
    // again.
    collectors_.erase(id);
    return registered;
  }
  return {};
}

void HttpExporter::UnregisterCollector(const std::string& id) {
  // Carries the collector out of the locked block, so that the registry and the logger are called
  // without collectors_mu_ held.
  CollectorPtr collector;
  {
    std::lock_guard lock(collectors_mu_);
    const auto found = collectors_.find(id);
    if (found != collectors_.end()) {
      collector = std::move(found->second);
      collectors_.erase(found);
    }
  }
  if (collector == nullptr) {
    logger_->Warn("collector_not_registered", "what", "cannot unregister collector", "collector_id", id);
    return;
  }
  // False when another thread has listed the collector but not yet reached registry_.Register,
  // since the two steps don't share one lock.
  if (!registry_.Unregister(collector)) {
    logger_->Warn("registry_state_mismatch", "what", "collector registered in Exporter but not registered in registry",
                  "collector_id", id);
  }
}

std::map<std::string, CollectorPtr> HttpExporter::ListCollectors() const {
  std::lock_guard lock(collectors_mu_);
  // The copy is made before the lock is released, so the caller's map is unaffected by later
  // registrations, though it shares the collectors themselves.
  return collectors_;
}

// Takes collectors_mu_ itself, so a caller must not already hold it.
std::size_t HttpExporter::CollectorCount() const {
  std::lock_guard lock(collectors_mu_);
  return collectors_.size();
}

std::string HttpExporter::String() const {
  return fmt::format("Exporter {}{} with {} collectors", listen_address_, path_, CollectorCount());
}

std::optional<int> HttpExporter::port() const {
  std::lock_guard lock(lifecycle_mu_);
  // Tests running_ rather than listener_, which may still be set after a Stop that ran out of
  // time.
  if (!running_) return std::nullopt;
  return listener_->port();
}

Result<std::unique_ptr<HttpExporter>> NewExporterWithAsyncCollectors(
    std::string listen_address, std::string_view path, const std::map<std::string, CollectorPtr>& collectors,
    QuitChannelPtr quit, const LoggerPtr& logger, ExporterTimings timings) {
  auto exporter = std::make_unique<HttpExporter>(std::move(listen_address), path, logger, timings, std::move(quit));
  for (const auto& [id, collector] : collectors) {
    // Returning here destroys the exporter and with it the registrations made so far; it was never
    // started, so nothing has been served.
    if (auto registered = exporter->RegisterNewCollector(id, collector); !registered) return Fail(registered.error());
  }
  return exporter;
}

}  // namespace qavo::metrics
