/*
 * Runs traffic tests over the partitions of a cluster and returns each partition's status together
 * with its error, if it has one. The cluster test works in two batches, first the aligned
 * partitions and then the straddling ones, and starts all partitions of a batch at once. Each
 * partition is torn down, attached, configured and detached before its traffic starts, and a
 * clean-up step follows. The steps of one test share a small clean-up record, which lists the
 * agents to detach and says whether the partition stays configured.
 */
#include "yorn/cluster_traffic_check.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/started_map.h"
#include "base/status_error.h"
#include "fabric/partition/configure_mode.h"
#include "fabric/traffic/traffic_test_partitions.h"
#include "yorn/link_tuner.h"
#include "yorn/prepared_run.h"

namespace qavo {
namespace {

// One write per line, so that the lines of partitions running at once do
// not cut into each other.
void Progress(std::string_view line) { std::cerr << line; }

// Attaches, configures and detaches the partition's QCUs: a failure ends
// the preparation with its outcome. Every agent it attaches to, also one
// whose attach fails, goes into `attached`, in order, for the clean-up to
// detach.
std::optional<TrafficRunOutcome> PrepareTestPartition(const Context& ctx, Yorn& yorn,
                                                      const fabric::Partition& partition,
                                                      std::vector<AgentID>& attached) {
  // The agents are attached and later detached in the order of this one map, with the same
  // hardware ids both times.
  const QcusByAgent qcus = partition.GetQcusByAgent();
  for (const auto& [id, hw_ids] : qcus) {
    attached.push_back(id);
    if (Result<void> done = yorn.AttachQcus(ctx, id, hw_ids); !done) {
      Progress("Error attaching to QCUs: " + StatusErrorText(done.error()));
      return TrafficRunOutcome::Failure(done.error());
    }
  }
  Progress("- Configuring Partition\n");
  // The version field is emptied in a copy that only the configure call sees. The traffic run and
  // the teardowns work with the partition as the caller gave it.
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
  // Nullopt means that the partition is ready; the traffic itself is started by the run step.
  return std::nullopt;
}

// Starts every partition of the batch at once and waits for them all.
std::vector<TestTrafficPartitionStatus> RunBatch(const Context& ctx, const Logger& log, Yorn& yorn,
                                                 const std::vector<fabric::Partition>& batch,
                                                 const TrafficRunTimings& timings) {
  std::vector<Result<TestTrafficPartitionStatus>> tested = StartedMap<TestTrafficPartitionStatus>(
      batch, [&](const fabric::Partition& partition, Completion<TestTrafficPartitionStatus> done) {
        // Names the QCUs of the first segment only, so a partition must have at least one segment
        // to come this far.
        Progress(fmt::format("- Running traffic test with QCUs: [{}]\n",
                             fmt::join(partition.qcu_link_segments.front().qcus, " ")));
        StartTestTrafficPartition(ctx, log, yorn, partition, timings,
                                  [partition, done = std::move(done)](TrafficRunOutcome outcome) {
                                    // Written before the error is moved into the status below. The
                                    // partition is copied into the callback because the status
                                    // needs it after the traffic has ended.
                                    if (outcome.err) Progress(StatusErrorText(*outcome.err) + "\n");
                                    done(TestTrafficPartitionStatus{partition, std::move(outcome.status),
                                                                    std::move(outcome.err)});
                                  });
      });
  // A partition's outcome is never an error of the batch.
  std::vector<TestTrafficPartitionStatus> statuses;
  statuses.reserve(tested.size());
  for (Result<TestTrafficPartitionStatus>& status : tested) statuses.push_back(std::move(*status));
  return statuses;
}

}  // namespace

Result<std::vector<TestTrafficPartitionStatus>> TestTrafficCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                                                   const fabric::Cluster& cluster,
                                                                   const TrafficRunTimings& timings) {
  // An error here comes before any traffic, so the caller gets no statuses. Later failures of
  // single partitions are inside the returned statuses and do not make the whole result an error.
  Result<fabric::TrafficTestBatches> batches = fabric::ListTrafficTestPartitions(cluster);
  if (!batches) return Fail(batches.error());
  std::vector<TestTrafficPartitionStatus> tested = RunBatch(ctx, log, yorn, batches->aligned, timings);
  // RunBatch returns only when its whole batch has ended, so no straddling partition runs beside
  // an aligned one. The result lists the aligned partitions' statuses first.
  std::ranges::move(RunBatch(ctx, log, yorn, batches->straddling, timings), std::back_inserter(tested));
  return tested;
}

void StartTestTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                               const TrafficRunTimings& timings, std::function<void(TrafficRunOutcome)> done) {
  // Traffic needs at least two QCUs. With 0 or 1 the failure goes to `done` on the calling thread,
  // before any teardown or attach.
  if (const std::size_t count = partition.GetQcus().size(); count < 2) {
    return done(TrafficRunOutcome::Failure(Error(fmt::format("no links to test in {} QCU partition", count))));
  }
  struct Cleanup {
    std::vector<AgentID> attached;
    bool keep_configured = false;
  };
  // Written by the preparation and read by the clean-up, so both closures own it. `log` and `yorn`
  // are only referenced and must outlive the whole test.
  auto cleanup = std::make_shared<Cleanup>();
  StartPreparedRun<TrafficRunOutcome>(
      yorn.executor(),
      {
          .prepare =
              [ctx, &yorn, partition, cleanup] {
                // Read once: the partition is left configured for a look at
                // its links only when the switch is on as the test starts.
                cleanup->keep_configured = OverrideLinkTuningDebugEnabled();
                (void)yorn.TeardownPartition(ctx, partition);
                // The agent list is filled in place, so it is right for the clean-up even when the
                // preparation stops halfway.
                return PrepareTestPartition(ctx, yorn, partition, cleanup->attached);
              },
          .run =
              [ctx, &log, &yorn, partition, timings](std::function<void(TrafficRunOutcome)> ran) {
                StartRunTraffic(ctx, log, yorn, partition, timings, std::move(ran));
              },
          .finish =
              [ctx, &yorn, partition, cleanup](TrafficRunOutcome outcome) {
                const QcusByAgent qcus = partition.GetQcusByAgent();
                // The last agent attached is detached first. The ids came from this same
                // partition's map, so `at` finds each of them. If the attach to the second of
                // three agents failed, two agents are detached here and the third is left alone.
                for (auto id = cleanup->attached.rbegin(); id != cleanup->attached.rend(); ++id) {
                  (void)yorn.DetachQcus(ctx, *id, qcus.at(*id));
                }
                // The outcome plays no part here: with the switch on, a partition that passed also
                // stays configured. The next test of it begins with a teardown.
                if (!cleanup->keep_configured) (void)yorn.TeardownPartition(ctx, partition);
                return outcome;
              },
      },
      std::move(done));
}

TrafficRunOutcome TestTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                       const fabric::Partition& partition, const TrafficRunTimings& timings) {
  // Blocks the calling thread until the clean-up has handed over the outcome, which keeps the
  // captured references valid.
  return WaitForOutcome<TrafficRunOutcome>([&](std::function<void(TrafficRunOutcome)> done) {
    StartTestTrafficPartition(ctx, log, yorn, partition, timings, std::move(done));
  });
}

}  // namespace qavo
