/*
 * Keeps gauges of the stored agents, clusters and partitions, and counts partition resets. The
 * constructor makes the metrics only when there is an exporter, and the other methods take the
 * empty `metrics_` as the sign to do nothing. Register offers them to the exporter; the updates
 * then recount from the store, sharing one refresh routine but each with its own lock and gauge.
 */
#include "server/monitoring/server_metrics.h"

#include <string>
#include <utility>

#include "base/error/status_error.h"

namespace qavo {

ServerMetrics::ServerMetrics(metrics::Exporter* exporter, Storage& storage, LoggerPtr logger)
    : exporter_(exporter), storage_(storage), logger_(std::move(logger)) {
  if (exporter_ == nullptr) return;
  metrics_ = Metrics{
      .num_agents = std::make_shared<metrics::Gauge>(
          metrics::MetricInfo{"qavo_num_agents", "Number of agents currently managed by the QAVO server"}),
      .num_clusters = std::make_shared<metrics::Gauge>(
          metrics::MetricInfo{"qavo_num_clusters", "Number of clusters currently active"}),
      .num_partitions = std::make_shared<metrics::Gauge>(
          metrics::MetricInfo{"qavo_num_partitions", "Number of partitions currently active"}),
      .partition_reset_count = std::make_shared<metrics::CounterVec>(
          metrics::MetricInfo{"qavo_partition_reset_count",
                              "Number of times the partition was explicitly reset by a user."},
          std::vector<std::string>{"allocation_id", "partition_id"}),
  };
}

void ServerMetrics::Register() {
  if (!metrics_) return;
  // Each pointer is converted to the common collector type, as a braced list needs elements of one
  // type.
  for (const metrics::CollectorPtr& collector :
       {metrics::CollectorPtr(metrics_->num_agents), metrics::CollectorPtr(metrics_->num_clusters),
        metrics::CollectorPtr(metrics_->num_partitions), metrics::CollectorPtr(metrics_->partition_reset_count)}) {
    if (auto registered = exporter_->RegisterNewCollector(collector->name(), collector); !registered) {
      logger_->Error("error_registering_metric", "what", StatusErrorText(registered.error()));
    }
  }
}

void ServerMetrics::UpdateAll() {
  UpdateNumAgents();
  UpdateNumClusters();
  UpdateNumPartitions();
}

// The lock is taken before listing, not just around the set. Otherwise one thread could list 3
// agents, another list 4 and set 4, and the first then put back the stale 3.
template <typename List>
void ServerMetrics::Refresh(std::mutex& mu, metrics::Gauge& gauge, const List& list, std::string_view failure_event) {
  const std::lock_guard lock(mu);
  const auto records = list();
  if (!records) {
    // Returning here keeps the last good count instead of showing 0.
    logger_->Error(failure_event, "what", StatusErrorText(records.error()));
    return;
  }
  gauge.Set(static_cast<double>(records->size()));
}

void ServerMetrics::UpdateNumAgents() {
  if (!metrics_) return;
  Refresh(agents_mu_, *metrics_->num_agents, [this] { return storage_.ListAgents(); }, "error_listing_agents");
}

void ServerMetrics::UpdateNumClusters() {
  if (!metrics_) return;
  Refresh(clusters_mu_, *metrics_->num_clusters, [this] { return storage_.ListClusters(); }, "error_listing_clusters");
}

void ServerMetrics::UpdateNumPartitions() {
  if (!metrics_) return;
  Refresh(
      partitions_mu_, *metrics_->num_partitions, [this] { return storage_.ListAllPartitions(); },
      "error_listing_partitions");
}

void ServerMetrics::CountPartitionReset(const AllocationPartitionID& partition) {
  if (!metrics_) return;
  // The values follow the order in which the constructor named the labels: allocation first, then
  // partition.
  metrics_->partition_reset_count->WithLabelValues({partition.allocation_id.String(), partition.partition_id.String()})
      .Inc();
}

}  // namespace qavo
