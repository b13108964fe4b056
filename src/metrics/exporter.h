// Exporter publishes the metrics of the process for an outside Prometheus
// server: it keeps the collectors that components register with it, under
// an identifier each, and serves their values over HTTP between Start and
// Stop. Components that get no exporter (metrics switched off) record no
// metrics.
//
// Thread-safety: RegisterNewCollector and ListCollectors may be called from
// any thread at any time, also while the endpoint is being served. Start
// and Stop are meant for the one task that starts and stops the process;
// they are safe to call from any thread but one at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "metrics/collector.h"

namespace qavo::metrics {

class Exporter {
 public:
  virtual ~Exporter() = default;

  // Binds the listen address and starts serving in the background. Fails
  // with "the exporter is already running", or with the error of binding,
  // in which case the exporter stays stopped.
  virtual Result<void> Start() = 0;
  // Stops serving: no new connections, requests in progress may finish
  // within a time limit. Fails with "the exporter is not running", or when
  // the limit passes; the exporter is stopped either way.
  virtual Result<void> Stop() = 0;

  // Lists `collector` under `id` and exports it. Fails with "collector %s
  // already exists" when `id` is listed, or with the registry's error when
  // another collector already exports the same metric; either way nothing
  // changes.
  virtual Result<void> RegisterNewCollector(const std::string& id, CollectorPtr collector) = 0;
  // A copy of the listed collectors by identifier.
  virtual std::map<std::string, CollectorPtr> ListCollectors() const = 0;

  // "Exporter <listen address><path> with <n> collectors".
  virtual std::string String() const = 0;
};

using ExporterPtr = std::shared_ptr<Exporter>;

}  // namespace qavo::metrics
