// The fabric core's two process-wide link retry counters, each with the one
// label "link": QCU-links retrained before coming up at full speed, and
// gateway-link bring-up attempts after which the link was not up. They
// exist once the server's start-up has made them (InitYornMetrics, through
// FabricCore::InitMetrics); until then, and in a process without metrics,
// the link operations count nothing.
//
// Thread-safety: every function may be called from any thread; the
// counters themselves take concurrent increments.
#pragma once

#include <memory>

#include "logging/logger.h"
#include "metrics/counter_vec.h"
#include "metrics/exporter.h"

namespace qavo {

inline constexpr std::string_view kQcuLinkTrainingRetryCountName = "yorn_qcu_link_training_retry_count";
inline constexpr std::string_view kGwLinkBringUpRetryCountName = "yorn_gw_link_bringup_retry_count";

struct YornMetrics {
  std::shared_ptr<metrics::CounterVec> qcu_link_training_retry_count;  // null until made
  std::shared_ptr<metrics::CounterVec> gw_link_bringup_retry_count;    // null until made
};

// The process's counters.
YornMetrics ProcessYornMetrics();

// Makes both counters and registers each with `exporter` under its name. A
// registration that fails is logged as "error_registering_metric"; the
// counter is kept all the same.
void InitYornMetrics(metrics::Exporter& exporter, const Logger& logger);

}  // namespace qavo
