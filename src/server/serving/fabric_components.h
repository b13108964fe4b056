// FabricComponents are the long-lived components of a serving run below the
// service object: the call queue that every agent call is made on, the
// executor that runs the fan-outs' CPU work, the fabric core with its
// metrics, the link tuner installed as the process's link tuning, and the
// partition controller, made in that order. The cluster-test runs' private
// fabric cores are made on the same call queue and executor, with the same
// exporter. Destroying them closes them in the reverse order: the
// controller, then the link tuning is uninstalled, then the fabric core
// closes every agent connection, cancelling its calls in flight, then the
// call queue is shut down, which ends every call still left, and its
// threads joined; last the executor, whose tasks have nothing left to wait
// for, is joined. The service object, whose cluster-test runs use them,
// goes first.
//
// Thread-safety: made and destroyed by the serving thread; the fabric core
// and the controller may be used from any thread in between.
#pragma once

#include <memory>

#include "agent/call_queue.h"
#include "base/async/context.h"
#include "base/async/executor.h"
#include "base/error/error.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "controller/controller.h"
#include "logging/logger.h"
#include "metrics/exporter.h"
#include "server/monitoring/server_metrics.h"
#include "server/startup/server_settings.h"
#include "storage/storage.h"
#include "yorn/fabric_core.h"

namespace qavo {

class FabricComponents {
 public:
  // Fails when the link tuner's settings file cannot be loaded. `exporter`
  // is null when metrics are off; `metrics` receives the controller's
  // deletions of partition records. Both, and `storage`, must outlive the
  // components. The fabric core waits as `timings` say: the server's run
  // keeps the defaults; a benchmark sets them to zero. Cancelling `stop`
  // ends the controller's placements under way and refuses later ones.
  static Result<std::unique_ptr<FabricComponents>> Make(const ServerSettings& settings,
                                                        const metrics::ExporterPtr& exporter, Storage& storage,
                                                        ServerMetrics& metrics, const LoggerPtr& logger,
                                                        FabricCoreTimings timings = {},
                                                        Context stop = Context::Background());

  FabricComponents(const FabricComponents&) = delete;
  FabricComponents& operator=(const FabricComponents&) = delete;
  ~FabricComponents();

  Yorn& yorn() { return *yorn_; }
  Controller& controller() { return *controller_; }
  // Makes each cluster-test run's private fabric core.
  const PrivateYornFactory& cluster_test_yorns() const { return cluster_test_yorns_; }

 private:
  FabricComponents() = default;

  // Declared first, so that they go last: the fabric core's tasks run on
  // the executor and the agents' calls end on the queue, which is shut down
  // before the executor is joined, so that no task is left waiting for a
  // call.
  Executor executor_{Executor::kFanOutSlots};
  CallQueue calls_;
  PrivateYornFactory cluster_test_yorns_;
  // Shared with the link tuner, which asks the agents too.
  std::shared_ptr<FabricCore> yorn_;
  bool tuning_installed_ = false;
  ControllerPtr controller_;  // null until made
};

}  // namespace qavo
