#include "clustertest/traffic/cluster_traffic_check.h"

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

#include "base/async/in_turn.h"
#include "base/async/started_map.h"
#include "base/error/status_error.h"
#include "clustertest/traffic/prepared_run.h"
#include "clustertest/traffic/test_partition_steps.h"
#include "fabric/partition/configure_mode.h"
#include "fabric/traffic/traffic_test_partitions.h"
#include "yorn/calls/step_failures.h"
#include "yorn/links/link_tuner.h"

namespace qavo {
namespace {

// One write per line, so that the lines of partitions running at once do
// not cut into each other.
void Progress(std::string_view line) { std::cerr << line; }

// What a test partition's preparation and clean-up share.
struct TrafficPartitionScript {
  Context ctx;
  Yorn& yorn;
  fabric::Partition partition;
  // The partition as the test configures it: without a QCUoF server.
  fabric::Partition released;
  QcusByAgent qcus;
  // Every agent the preparation attached to, also one whose attach failed,
  // in order, for the clean-up to detach.
  std::vector<AgentID> attached{};
  bool keep_configured = false;
};

// A failure written to the progress lines between `before` and `after`.
FailureSeen ProgressOfFailure(std::string before, std::string after = {}) {
  return [before = std::move(before), after = std::move(after)](const Error& err) {
    Progress(before + StatusErrorText(err) + after);
  };
}

// Tears a leftover partition down, then attaches, configures and detaches
// the partition's QCUs: a failure ends the preparation with its outcome.
void StartPrepareTestPartition(const std::shared_ptr<TrafficPartitionScript>& script,
                               std::function<void(std::optional<TrafficRunOutcome>)> prepared) {
  // Read once: the partition is left configured for a look at its links
  // only when the switch is on as the test starts.
  script->keep_configured = OverrideLinkTuningDebugEnabled();
  Yorn& yorn = script->yorn;
  const Context& ctx = script->ctx;
  AsyncStep configure = ConfigureStep(yorn, ctx, script->released, fabric::ConfigureMode::RELEASE);
  InTurn(
      {
          TeardownPassingOver(yorn, ctx, script->partition),
          SeeingFailure(AttachEachInTurn(yorn, ctx, script->qcus,
                                         [script](const AgentID& id) { script->attached.push_back(id); }),
                        ProgressOfFailure("Error attaching to QCUs: ")),
          SeeingFailure(
              [configure = std::move(configure)](Completion<void> done) {
                Progress("- Configuring Partition\n");
                configure(std::move(done));
              },
              ProgressOfFailure("Configure Failed: ", "\n")),
          SeeingFailure(DetachEachInTurn(yorn, ctx, script->qcus), ProgressOfFailure("Error detaching from QCUs: ")),
      },
      // Holds the partitions the steps name until they have ended.
      [script, prepared = std::move(prepared)](Result<void> done) {
        if (!done) return prepared(TrafficRunOutcome::Failure(done.error()));
        Progress("- Starting Traffic\n");
        prepared(std::nullopt);
      });
}

// Detaches whatever the preparation attached to, last first, and tears the
// partition down unless it stays configured; failures are passed over.
void StartCleanUpTestPartition(const std::shared_ptr<TrafficPartitionScript>& script, TrafficRunOutcome outcome,
                               std::function<void(TrafficRunOutcome)> done) {
  std::vector<AsyncStep> steps = {DetachEachInReverse(script->yorn, script->ctx, script->qcus, script->attached)};
  if (!script->keep_configured) steps.push_back(TeardownPassingOver(script->yorn, script->ctx, script->partition));
  // Holds the partition the teardown names until it has ended.
  InTurn(std::move(steps),
         [script, outcome = std::move(outcome), done = std::move(done)](Result<void>) { done(outcome); });
}

// Starts every partition of the batch at once and waits for them all.
std::vector<TestTrafficPartitionStatus> RunBatch(const Context& ctx, const Logger& log, Yorn& yorn,
                                                 const std::vector<fabric::Partition>& batch,
                                                 const TrafficRunTimings& timings) {
  std::vector<Result<TestTrafficPartitionStatus>> tested = StartedMap<TestTrafficPartitionStatus>(
      batch, [&](const fabric::Partition& partition, Completion<TestTrafficPartitionStatus> done) {
        Progress(fmt::format("- Running traffic test with QCUs: [{}]\n",
                             fmt::join(partition.qcu_link_segments.front().qcus, " ")));
        StartTestTrafficPartition(
            ctx, log, yorn, partition, timings, [partition, done = std::move(done)](TrafficRunOutcome outcome) {
              if (outcome.err) Progress(StatusErrorText(*outcome.err) + "\n");
              done(TestTrafficPartitionStatus{partition, std::move(outcome.status), std::move(outcome.err)});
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
  Result<fabric::TrafficTestBatches> batches = fabric::ListTrafficTestPartitions(cluster);
  if (!batches) return Fail(batches.error());
  std::vector<TestTrafficPartitionStatus> tested = RunBatch(ctx, log, yorn, batches->aligned, timings);
  std::ranges::move(RunBatch(ctx, log, yorn, batches->straddling, timings), std::back_inserter(tested));
  return tested;
}

void StartTestTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                               const TrafficRunTimings& timings, std::function<void(TrafficRunOutcome)> done) {
  if (const std::size_t count = partition.GetQcus().size(); count < 2) {
    return done(TrafficRunOutcome::Failure(Error(fmt::format("no links to test in {} QCU partition", count))));
  }
  fabric::Partition released = partition;
  released.qcuof_server_version.clear();
  auto script = std::make_shared<TrafficPartitionScript>(TrafficPartitionScript{.ctx = ctx,
                                                                                .yorn = yorn,
                                                                                .partition = partition,
                                                                                .released = std::move(released),
                                                                                .qcus = partition.GetQcusByAgent()});
  StartPreparedRun<TrafficRunOutcome>(
      {
          .prepare =
              [script](std::function<void(std::optional<TrafficRunOutcome>)> prepared) {
                StartPrepareTestPartition(script, std::move(prepared));
              },
          .run =
              [ctx, &log, &yorn, partition, timings](std::function<void(TrafficRunOutcome)> ran) {
                StartRunTraffic(ctx, log, yorn, partition, timings, std::move(ran));
              },
          .finish =
              [script](TrafficRunOutcome outcome, std::function<void(TrafficRunOutcome)> cleaned) {
                StartCleanUpTestPartition(script, std::move(outcome), std::move(cleaned));
              },
      },
      std::move(done));
}

TrafficRunOutcome TestTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                       const fabric::Partition& partition, const TrafficRunTimings& timings) {
  return WaitForOutcome<TrafficRunOutcome>([&](std::function<void(TrafficRunOutcome)> done) {
    StartTestTrafficPartition(ctx, log, yorn, partition, timings, std::move(done));
  });
}

}  // namespace qavo
