// Exporter publishes the metrics of the process for an outside Prometheus
// server: it keeps the collectors that components register with it, under
// an identifier each, and serves their values over HTTP between Start and
// Stop. Components that get no exporter (metrics switched off) record no
// metrics.
//
// An exporter may be given a quit channel: Stop then tells the collectors
// that fetch in the background (AsyncMetricsCollector) to stop, and only an
// exporter with one accepts such collectors.
//
// Thread-safety: RegisterNewCollector, UnregisterCollector and
// ListCollectors may be called from any thread at any time, also while the
// endpoint is being served. Start, Stop and Run are meant for the one task
// that starts and stops the process; they are safe to call from any thread
// but one at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/error/error.h"
#include "metrics/collector.h"
#include "metrics/quit_channel.h"

namespace qavo::metrics {

// Returns once the process is asked to stop (StopSignals::Wait, in
// base/os/stop_signals.h, waits for SIGINT or SIGTERM).
using StopWait = std::function<void()>;

class Exporter {
 public:
  virtual ~Exporter() = default;

  // Binds the listen address and starts serving in the background. Fails
  // with "the exporter is already running", or with the error of binding,
  // in which case the exporter stays stopped.
  virtual Result<void> Start() = 0;
  // Stops serving: with a quit channel, first hands it one true value and
  // waits until a collector has taken it; then no new connections, and
  // requests in progress may finish within a time limit. Fails with "the
  // exporter is not running", or when the limit passes; the exporter is
  // stopped either way.
  virtual Result<void> Stop() = 0;
  // Start, then `wait_for_stop`, then Stop, whose result it returns; when
  // Start fails, its error, without waiting.
  virtual Result<void> Run(const StopWait& wait_for_stop) = 0;

  // Lists `collector` under `id` and exports it. Fails with "collector %s
  // already exists" when `id` is listed, or with the registry's error when
  // another collector already exports the same metric; either way nothing
  // changes. An AsyncMetricsCollector is refused first when the exporter
  // has no quit channel.
  virtual Result<void> RegisterNewCollector(const std::string& id, CollectorPtr collector) = 0;
  // Unlists the collector under `id` and stops exporting it. An unknown
  // `id` is logged as "collector_not_registered", a listed collector that
  // the export did not hold (a registration of it still under way) as
  // "registry_state_mismatch"; both are warnings, not failures.
  virtual void UnregisterCollector(const std::string& id) = 0;
  // A copy of the listed collectors by identifier.
  virtual std::map<std::string, CollectorPtr> ListCollectors() const = 0;
  // The quit channel the exporter was made with; null when none.
  virtual QuitChannelPtr GetQuitChannel() const = 0;

  // "Exporter <listen address><path> with <n> collectors".
  virtual std::string String() const = 0;
};

using ExporterPtr = std::shared_ptr<Exporter>;

}  // namespace qavo::metrics
