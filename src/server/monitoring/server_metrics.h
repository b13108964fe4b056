// ServerMetrics is the service layer's own metrics record: three gauges
// that count the stored agents, clusters and partitions (every partition
// of every allocation, whatever its state), and a counter of the explicit
// resets of each partition. Without an exporter, metrics are off: nothing
// is made and every operation does nothing.
//
// A gauge is refreshed after each change of what it counts, by reading the
// state store afresh, never per scrape. Refreshing never fails its caller:
// a listing that fails is logged and the gauge keeps its value. The
// partition controller refreshes the partitions gauge too, when it deletes
// partition records in the background.
//
// Thread-safety: every method may be called from any thread. Refreshes of
// one gauge run one at a time, so the last to run shows the store as it
// was after the last change.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "logging/logger.h"
#include "metrics/counter_vec.h"
#include "metrics/exporter.h"
#include "metrics/gauge.h"
#include "model/identifiers.h"
#include "storage/storage.h"

namespace qavo {

class ServerMetrics {
 public:
  // `storage`, and `exporter` when given, must outlive the record. Errors
  // are logged through `logger`.
  ServerMetrics(metrics::Exporter* exporter, Storage& storage, LoggerPtr logger);

  // Registers the four metrics with the exporter; a failed registration is
  // logged and the others are still registered.
  void Register();

  // The three refreshes below, agents first.
  void UpdateAll();
  void UpdateNumAgents();
  void UpdateNumClusters();
  void UpdateNumPartitions();

  // One more explicit reset of `partition`.
  void CountPartitionReset(const AllocationPartitionID& partition);

 private:
  struct Metrics {
    std::shared_ptr<metrics::Gauge> num_agents;
    std::shared_ptr<metrics::Gauge> num_clusters;
    std::shared_ptr<metrics::Gauge> num_partitions;
    std::shared_ptr<metrics::CounterVec> partition_reset_count;
  };

  // Sets `gauge` to the number of records that `list` lists.
  template <typename List>
  void Refresh(std::mutex& mu, metrics::Gauge& gauge, const List& list, std::string_view failure_event);

  metrics::Exporter* const exporter_;
  Storage& storage_;
  const LoggerPtr logger_;
  std::optional<Metrics> metrics_;  // none when metrics are off
  std::mutex agents_mu_;            // one refresh of a gauge at a time
  std::mutex clusters_mu_;
  std::mutex partitions_mu_;
};

}  // namespace qavo
