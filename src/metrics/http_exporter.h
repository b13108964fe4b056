// HttpExporter is the Exporter that serves one URL path over HTTP with the
// Prometheus text exposition of a registry of its own. The registry holds a
// tick counter, `exporter_ticks`, and the registered collectors; every
// request to the path first counts a tick and logs "received_request", then
// gets its answer, so an answer already counts the request that asked for
// it. Every other path gets 404.
//
// Start binds the listen address before it returns, so an address in use
// fails Start instead of only the background server; the socket behaviour
// (no shared ports, short keep-alive, a limit on Stop) is HttpListener's.
// With a quit channel, Stop hands it its value while the endpoint still
// serves, and shuts the server down once a collector has taken it.
//
// Thread-safety: see Exporter. The request handler runs on the HTTP
// server's own threads; it takes no lock of the exporter.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_listener.h"
#include "logging/logger.h"
#include "metrics/counter.h"
#include "metrics/exporter.h"
#include "metrics/quit_channel.h"
#include "metrics/registry.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qavo::metrics {

using ExporterTimings = HttpListenerTimings;

class HttpExporter final : public Exporter {
 public:
  // `listen_address` is host:port, an empty host meaning every interface.
  // A `path` that does not begin with "/" gets one in front. `quit` is
  // null for an exporter without a quit channel, as the server's is.
  HttpExporter(std::string listen_address, std::string_view path, const LoggerPtr& logger, ExporterTimings timings = {},
               QuitChannelPtr quit = nullptr);
  // Stops serving, if running, and waits for the server's threads.
  ~HttpExporter() override;

  Result<void> Start() override;
  Result<void> Stop() override;
  Result<void> Run(const StopWait& wait_for_stop) override;
  Result<void> RegisterNewCollector(const std::string& id, CollectorPtr collector) override;
  void UnregisterCollector(const std::string& id) override;
  std::map<std::string, CollectorPtr> ListCollectors() const override;
  QuitChannelPtr GetQuitChannel() const override { return quit_; }
  std::string String() const override;

  // The bound port while running (the chosen one when the address asked
  // for port 0).
  std::optional<int> port() const;

 private:
  // Answers a request for the metrics path.
  void ServeMetrics(const httplib::Request& request, httplib::Response& response);
  std::size_t CollectorCount() const;

  const std::string listen_address_;
  const std::string path_;
  const LoggerPtr logger_;
  const ExporterTimings timings_;
  const QuitChannelPtr quit_;
  Registry registry_;
  const std::shared_ptr<Counter> ticks_;

  mutable std::mutex collectors_mu_;
  std::map<std::string, CollectorPtr> collectors_;

  // Serialises Start and Stop and guards the member below.
  mutable std::mutex lifecycle_mu_;
  // Null while stopped; kept after a Stop that ran out of time until its
  // requests end, at the next Start or on destruction.
  std::unique_ptr<HttpListener> listener_;
  bool running_ = false;
};

// An exporter with a quit channel (`quit`, may be null) and `collectors`
// registered, in identifier order. The first registration refused ends it
// with that registration's error, and no exporter.
Result<std::unique_ptr<HttpExporter>> NewExporterWithAsyncCollectors(
    std::string listen_address, std::string_view path, const std::map<std::string, CollectorPtr>& collectors,
    QuitChannelPtr quit, const LoggerPtr& logger, ExporterTimings timings = {});

}  // namespace qavo::metrics
