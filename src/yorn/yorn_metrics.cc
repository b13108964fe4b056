/*
 * Creates the two link counters, registers them with an exporter and keeps them in one
 * process-wide value that link operations read by copy. A later initialisation replaces both
 * counters, while copies taken earlier keep the old ones alive through their shared pointers.
 */
#include "yorn/yorn_metrics.h"

#include <mutex>
#include <string>
#include <vector>

namespace qavo {
namespace {

std::mutex metrics_mu;
YornMetrics process_metrics;  // guarded by metrics_mu

std::shared_ptr<metrics::CounterVec> MakeLinkCounter(std::string_view name, std::string help,
                                                     metrics::Exporter& exporter, const Logger& logger) {
  auto counter = std::make_shared<metrics::CounterVec>(metrics::MetricInfo{std::string(name), std::move(help)},
                                                       std::vector<std::string>{"link"});
  if (Result<void> registered = exporter.RegisterNewCollector(std::string(name), counter); !registered) {
    logger.Error("error_registering_metric", "what", registered.error().message());
  }
  return counter;
}

}  // namespace

YornMetrics ProcessYornMetrics() {
  std::lock_guard lock(metrics_mu);
  return process_metrics;
}

void InitYornMetrics(metrics::Exporter& exporter, const Logger& logger) {
  YornMetrics made;
  made.qcu_link_training_retry_count = MakeLinkCounter(
      kQcuLinkTrainingRetryCountName,
      "Number of times an QCU link had to be retrained before coming up with maximum speed.", exporter, logger);
  made.gw_link_bringup_retry_count = MakeLinkCounter(
      kGwLinkBringUpRetryCountName, "Number of times a GW link had to be reset before coming up.", exporter, logger);
  // Taken only now, so that registering and logging run without the lock. Both pointers change
  // under it, so a reader gets the old pair or the new pair, not one of each.
  std::lock_guard lock(metrics_mu);
  process_metrics = std::move(made);
}

}  // namespace qavo
