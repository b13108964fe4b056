#include "yorn/cluster_traffic_check.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/parallel_map.h"
#include "base/status_error.h"
#include "fabric/partition/configure_mode.h"
#include "fabric/traffic/traffic_test_partitions.h"
#include "yorn/link_tuner.h"

namespace qavo {
namespace {

// One write per line, so that the lines of partitions running at once do
// not cut into each other.
void Progress(std::string_view line) { std::cerr << line; }

// Attaches, configures and detaches the partition's QCUs and runs traffic
// on it. Every agent it attaches to, also one whose attach fails, goes into
// `attached`, in order, for the caller to detach.
TrafficRunOutcome PrepareAndRun(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                                const TrafficRunTimings& timings, std::vector<AgentID>& attached) {
  const QcusByAgent qcus = partition.GetQcusByAgent();
  for (const auto& [id, hw_ids] : qcus) {
    attached.push_back(id);
    if (Result<void> done = yorn.AttachQcus(ctx, id, hw_ids); !done) {
      Progress("Error attaching to QCUs: " + StatusErrorText(done.error()));
      return TrafficRunOutcome::Failure(done.error());
    }
  }
  Progress("- Configuring Partition\n");
  fabric::Partition released = partition;
  released.qcuof_server_version.clear();
  if (Result<void> done = yorn.ConfigurePartition(ctx, released, fabric::ConfigureMode::RELEASE); !done) {
    Progress("Configure Failed: " + StatusErrorText(done.error()) + "\n");
    return TrafficRunOutcome::Failure(done.error());
  }
  for (const auto& [id, hw_ids] : qcus) {
    if (Result<void> done = yorn.DetachQcus(ctx, id, hw_ids); !done) {
      Progress("Error detaching from QCUs: " + StatusErrorText(done.error()));
      return TrafficRunOutcome::Failure(done.error());
    }
  }
  Progress("- Starting Traffic\n");
  return RunTraffic(ctx, log, yorn, partition, timings);
}

// Runs every partition of the batch at once.
std::vector<TestTrafficPartitionStatus> RunBatch(const Context& ctx, const Logger& log, Yorn& yorn,
                                                 const std::vector<fabric::Partition>& batch,
                                                 const TrafficRunTimings& timings) {
  return ParallelMap(
      ctx, batch,
      [&](const Context& task_ctx, const fabric::Partition& partition) {
        Progress(fmt::format("- Running traffic test with QCUs: [{}]\n",
                             fmt::join(partition.qcu_link_segments.front().qcus, " ")));
        TrafficRunOutcome outcome = TestTrafficPartition(task_ctx, log, yorn, partition, timings);
        if (outcome.err) Progress(StatusErrorText(*outcome.err) + "\n");
        return TestTrafficPartitionStatus{partition, std::move(outcome.status), std::move(outcome.err)};
      },
      yorn.executor());
}

}  // namespace

Result<std::vector<TestTrafficPartitionStatus>> TestTrafficCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                                                   const fabric::Cluster& cluster,
                                                                   const TrafficRunTimings& timings) {
  Result<fabric::TrafficTestBatches> batches = fabric::ListTrafficTestPartitions(cluster);
  if (!batches) return Fail(batches.error());
  std::vector<TestTrafficPartitionStatus> tested = RunBatch(ctx, log, yorn, batches->aligned, timings);
  std::ranges::move(RunBatch(ctx, log, yorn, batches->straddling, timings), std::back_inserter(tested));
  return tested;
}

TrafficRunOutcome TestTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                       const fabric::Partition& partition, const TrafficRunTimings& timings) {
  if (const std::size_t count = partition.GetQcus().size(); count < 2) {
    return TrafficRunOutcome::Failure(Error(fmt::format("no links to test in {} QCU partition", count)));
  }
  // Read once: the partition is left configured for a look at its links
  // only when the switch is on as the test starts.
  const bool keep_configured = OverrideLinkTuningDebugEnabled();
  (void)yorn.TeardownPartition(ctx, partition);
  std::vector<AgentID> attached;
  TrafficRunOutcome outcome = PrepareAndRun(ctx, log, yorn, partition, timings, attached);
  const QcusByAgent qcus = partition.GetQcusByAgent();
  for (auto id = attached.rbegin(); id != attached.rend(); ++id) (void)yorn.DetachQcus(ctx, *id, qcus.at(*id));
  if (!keep_configured) (void)yorn.TeardownPartition(ctx, partition);
  return outcome;
}

}  // namespace qavo
