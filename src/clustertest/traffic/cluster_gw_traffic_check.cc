#include "clustertest/traffic/cluster_gw_traffic_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/env_feature_toggles.h"
#include "base/async/in_turn.h"
#include "base/async/started_map.h"
#include "base/error/status_error.h"
#include "clustertest/traffic/prepared_run.h"
#include "clustertest/traffic/test_partition_steps.h"
#include "fabric/traffic/gw_traffic_plan.h"
#include "yorn/calls/step_failures.h"

namespace qavo {
namespace {

// One line on standard error, written at once so that the lines of
// partitions tested at the same time do not mix.
void WriteProgressLine(std::string_view text) { fmt::print(stderr, "{}\n", text); }

// What a partition's preparation and clean-up share.
struct GwTrafficPairScript {
  Context ctx;
  const Logger& log;
  Yorn& yorn;
  fabric::GwTrafficPartition partition;
  QcusByAgent qcus;
  bool teardown;
  // Each agent goes in before its QCUs are attached, so that the clean-up
  // detaches them again whatever happens.
  std::vector<AgentID> attached{};
};

// A partition's preparation: a leftover partition torn down, then attach,
// configure, detach; a failure ends it with its outcome.
void StartPreparePair(const std::shared_ptr<GwTrafficPairScript>& script,
                      std::function<void(std::optional<GwTrafficPairOutcome>)> prepared) {
  const auto logged = [&log = script->log](std::string_view event) -> FailureSeen {
    return [&log, event](const Error& err) { log.Error(event, "what", StatusErrorText(err)); };
  };
  Yorn& yorn = script->yorn;
  const Context& ctx = script->ctx;
  AsyncStep configure = ConfigureStep(yorn, ctx, script->partition.partition, fabric::ConfigureMode::RELEASE);
  InTurn(
      {
          TeardownPassingOver(yorn, ctx, script->partition.partition),
          SeeingFailure(AttachEachInTurn(yorn, ctx, script->qcus,
                                         [script](const AgentID& id) { script->attached.push_back(id); }),
                        logged("attach_qcus")),
          SeeingFailure(
              [configure = std::move(configure)](Completion<void> done) {
                WriteProgressLine("- Configuring Partition");
                configure(std::move(done));
              },
              logged("configure_partition")),
          // The agents' gateway traffic programs need the QCUs detached.
          SeeingFailure(DetachEachInTurn(yorn, ctx, script->qcus), logged("detach_qcus")),
      },
      // Holds the partition the steps name until they have ended.
      [script, prepared = std::move(prepared)](Result<void> done) {
        if (!done) return prepared(GwTrafficPairOutcome{.status = {}, .error = done.error()});
        script->log.Notice("starting_gwtraffic");
        prepared(std::nullopt);
      });
}

// Detaches whatever the preparation attached to, last first; failures are
// passed over. Without the teardown on the way out, a failed or broken
// partition stays configured for inspection.
void StartCleanUpPair(const std::shared_ptr<GwTrafficPairScript>& script, GwTrafficPairOutcome outcome,
                      std::function<void(GwTrafficPairOutcome)> done) {
  std::vector<AsyncStep> steps;
  const fabric::Partition& partition = script->partition.partition;
  if (!script->teardown && !outcome.error && outcome.status.Success()) {
    steps.push_back(TeardownPassingOver(script->yorn, script->ctx, partition));
  }
  steps.push_back(DetachEachInReverse(script->yorn, script->ctx, script->qcus, script->attached));
  if (script->teardown) steps.push_back(TeardownPassingOver(script->yorn, script->ctx, partition));
  // Holds the partition the teardown names until it has ended.
  InTurn(std::move(steps),
         [script, outcome = std::move(outcome), done = std::move(done)](Result<void>) { done(outcome); });
}

// Whether a run's result keeps a debugging operator's attention.
bool FailedPair(const GwTrafficRunResult& result) { return result.error.has_value() || result.status.Failure(); }

}  // namespace

void StartTestGwTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                 const fabric::GwTrafficPartition& partition, bool teardown,
                                 const GwTrafficTimings& timings, std::function<void(GwTrafficPairOutcome)> done) {
  const std::size_t size = partition.partition.GetQcus().size();
  if (size < 2) return done({.status = {}, .error = Error(fmt::format("no links to test in {} QCU partition", size))});
  auto script = std::make_shared<GwTrafficPairScript>(GwTrafficPairScript{.ctx = ctx,
                                                                          .log = log,
                                                                          .yorn = yorn,
                                                                          .partition = partition,
                                                                          .qcus = partition.partition.GetQcusByAgent(),
                                                                          .teardown = teardown});
  StartPreparedRun<GwTrafficPairOutcome>(
      {
          .prepare =
              [script](std::function<void(std::optional<GwTrafficPairOutcome>)> prepared) {
                StartPreparePair(script, std::move(prepared));
              },
          .run =
              [ctx, &log, &yorn, partition, timings](std::function<void(GwTrafficPairOutcome)> ran) {
                StartRunGwTraffic(ctx, log, yorn, partition, timings, std::move(ran));
              },
          .finish =
              [script](GwTrafficPairOutcome outcome, std::function<void(GwTrafficPairOutcome)> cleaned) {
                StartCleanUpPair(script, std::move(outcome), std::move(cleaned));
              },
      },
      std::move(done));
}

GwTrafficPairOutcome TestGwTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                            const fabric::GwTrafficPartition& partition, bool teardown,
                                            const GwTrafficTimings& timings) {
  return WaitForOutcome<GwTrafficPairOutcome>([&](std::function<void(GwTrafficPairOutcome)> done) {
    StartTestGwTrafficPartition(ctx, log, yorn, partition, teardown, timings, std::move(done));
  });
}

Result<std::vector<GwTrafficRunResult>> TestGwTrafficCluster(const Context& ctx, const Logger& log, Yorn& yorn,
                                                             const fabric::Cluster& cluster,
                                                             const GwTrafficTimings& timings) {
  const bool teardown = !ToggleGwLinkDebug.IsEnabled();
  if (cluster.QcuLinkDomains().size() < 2) return Fail(Error("gwtraffic: need at least 2 qlds"));
  Result<std::vector<fabric::GwTrafficRun>> plan =
      fabric::GetGwTrafficRunPartitions(cluster.QcuLinkDomains(), cluster.GetTopology());
  if (!plan) return Fail(Error::Wrap("gwtraffic: " + StatusErrorText(plan.error()), plan.error()));

  std::vector<GwTrafficRunResult> results;
  for (const fabric::GwTrafficRun& run : *plan) {
    // Every pair of the run at once; a failed pair never stops the others.
    std::vector<GwTrafficRunResult> run_results;
    run_results.reserve(run.size());
    for (Result<GwTrafficRunResult>&result : StartedMap<GwTrafficRunResult>(
             run, [&](const fabric::GwTrafficPartition& pair, Completion<GwTrafficRunResult> done) {
               StartTestGwTrafficPartition(
                   ctx, log, yorn, pair, teardown, timings,
                   [pair, done = std::move(done)](GwTrafficPairOutcome outcome) {
                     if (outcome.error) WriteProgressLine(StatusErrorText(*outcome.error));
                     done(GwTrafficRunResult{
                         .status = std::move(outcome.status), .partition = pair, .error = std::move(outcome.error)});
                   });
             })) {
      run_results.push_back(std::move(*result));
    }
    const bool stop = ToggleGwLinkDebug.IsEnabled() && std::ranges::any_of(run_results, FailedPair);
    results.insert(results.end(), std::make_move_iterator(run_results.begin()),
                   std::make_move_iterator(run_results.end()));
    if (stop) break;
  }
  return results;
}

}  // namespace qavo
