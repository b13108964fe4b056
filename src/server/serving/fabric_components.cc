/*
 * Builds the parts a serving run needs below its service object, each step using what the earlier
 * ones made, and takes them down again. The call queue and executor come into being with the
 * object itself, the fabric core is built on them, and the link tuner and the controller are built
 * on the core. A failure part way returns an error, and the destructor then undoes just the steps
 * that were reached.
 */
#include "server/serving/fabric_components.h"

#include <utility>

#include "agent/agent_call_latency.h"
#include "agent/grpc_agent_factory.h"
#include "clustertest/private_yorn_factory.h"
#include "controller/thread_safe_async_controller.h"
#include "server/startup/controller_settings.h"
#include "yorn/links/link_tuner.h"
#include "yorn/links/link_tuning_overrider.h"

namespace qavo {

Result<std::unique_ptr<FabricComponents>> FabricComponents::Make(const ServerSettings& settings,
                                                                 const metrics::ExporterPtr& exporter, Storage& storage,
                                                                 ServerMetrics& metrics, const LoggerPtr& logger,
                                                                 FabricCoreTimings timings, Context stop) {
  std::shared_ptr<metrics::HistogramVec> latency;
  // Without an exporter the histogram pointer stays null and is passed on as such.
  if (exporter != nullptr) latency = RegisterAgentLatencyHistogram(*exporter, *logger);
  std::unique_ptr<FabricComponents> components(new FabricComponents());
  // The core uses the queue and executor inside the heap object, whose address stays the same when
  // the owning pointer is returned.
  auto core =
      std::make_shared<FabricCore>(logger, exporter, GrpcAgentFactory(logger, std::move(latency), components->calls_),
                                   components->executor_, timings);
  core->InitMetrics();
  components->yorn_ = core;
  components->cluster_test_yorns_ = GrpcPrivateYornFactory(exporter, components->executor_, components->calls_);

  Result<std::shared_ptr<LinkTuner>> tuner =
      NewLinkTuner(settings.serdes_settings_file, settings.enable_serdes_cable_data, core, logger);
  // Returning here destroys the components with no controller and no tuning installed, so the core
  // is closed and the process's overrider is left as it was.
  if (!tuner) return Fail(tuner.error());
  SetLinkTuningOverrider(std::move(*tuner));
  components->tuning_installed_ = true;

  ThreadSafeAsyncControllerOptions options = ControllerOptionsFromSettings(settings);
  // The controller deletes partition records in the background (a removal
  // ending, a failed creation rolled back): the gauge follows each.
  options.on_partition_record_deleted = [&metrics] { metrics.UpdateNumPartitions(); };
  options.stop = std::move(stop);
  components->controller_ = NewThreadSafeAsyncControllerWithOptions(options, *core, storage, logger);
  return components;
}

FabricComponents::~FabricComponents() {
  if (controller_ != nullptr) controller_->Close();
  // The flag keeps a failed Make from clearing an overrider it never installed.
  if (tuning_installed_) SetLinkTuningOverrider(nullptr);
  if (yorn_ != nullptr) yorn_->Close();
  calls_.Shutdown();
}

}  // namespace qavo
