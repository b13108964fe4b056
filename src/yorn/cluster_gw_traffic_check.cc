/*
 * Runs gateway traffic inside partitions of paired QCUs and gathers one outcome for each pair. The
 * cluster test gets a list of runs from the planner, works through them one after the other and
 * starts the pairs within a run together. Each pair goes through a prepared run of three steps:
 * preparation, traffic and clean-up. The first and last steps share the list of attached agents,
 * which tells the clean-up what to detach. The debug toggle changes two things: a failed pair
 * stays configured, and the cluster test ends after the first run that contains a failure.
 */
#include "yorn/cluster_gw_traffic_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/env_feature_toggles.h"
#include "base/status_error.h"
#include "base/started_map.h"
#include "fabric/traffic/gw_traffic_plan.h"
#include "yorn/prepared_run.h"

namespace qavo {
namespace {

// One line on standard error, written at once so that the lines of
// partitions tested at the same time do not mix.
void WriteProgressLine(std::string_view text) { fmt::print(stderr, "{}\n", text); }

using AgentHwIds = std::pair<AgentID, std::vector<std::uint32_t>>;

// A partition's preparation: attach, configure, detach; a failure ends it
// with its outcome. `attached` receives each agent before its QCUs are
// attached, so that the clean-up detaches them again whatever happens.
std::optional<GwTrafficPairOutcome> PreparePair(const Context& ctx, const Logger& log, Yorn& yorn,
                                                const fabric::GwTrafficPartition& partition,
                                                std::vector<AgentHwIds>& attached) {
  // Logs a failed step and makes its outcome. The status stays at its default, so the error is
  // what marks the outcome as failed.
  const auto failed = [&log](std::string_view event, const Error& err) -> GwTrafficPairOutcome {
    log.Error(event, "what", StatusErrorText(err));
    return {.status = {}, .error = err};
  };
  // One copy of the map serves both loops, so the detach covers exactly the agents and hardware
  // ids that were attached.
  const std::map<AgentID, std::vector<std::uint32_t>> qcus = partition.partition.GetQcusByAgent();
  for (const auto& [id, hw_ids] : qcus) {
    attached.emplace_back(id, hw_ids);
    if (Result<void> done = yorn.AttachQcus(ctx, id, hw_ids); !done) return failed("attach_qcus", done.error());
  }
  WriteProgressLine("- Configuring Partition");
  if (Result<void> done = yorn.ConfigurePartition(ctx, partition.partition, fabric::ConfigureMode::RELEASE); !done) {
    return failed("configure_partition", done.error());
  }
  // The agents' gateway traffic programs need the QCUs detached.
  for (const auto& [id, hw_ids] : qcus) {
    if (Result<void> done = yorn.DetachQcus(ctx, id, hw_ids); !done) return failed("detach_qcus", done.error());
  }
  log.Notice("starting_gwtraffic");
  return std::nullopt;
}

// Whether a run's result keeps a debugging operator's attention.
bool FailedPair(const GwTrafficRunResult& result) { return result.error.has_value() || result.status.Failure(); }

}  // namespace

// The logger and the fabric are held by reference and must stay alive until `done` has been
// called. The partition and the timings are copied into the steps, so the caller may drop them as
// soon as this returns.
void StartTestGwTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                 const fabric::GwTrafficPartition& partition, bool teardown,
                                 const GwTrafficTimings& timings, std::function<void(GwTrafficPairOutcome)> done) {
  const std::size_t size = partition.partition.GetQcus().size();
  // A partition of one QCU ends with "no links to test in 1 QCU partition". On this path `done` is
  // called before the function returns, and no agent has been contacted.
  if (size < 2) return done({.status = {}, .error = Error(fmt::format("no links to test in {} QCU partition", size))});
  // The preparation fills this list and the clean-up reads it. They are separate closures, so
  // shared ownership keeps the list alive for both.
  auto attached = std::make_shared<std::vector<AgentHwIds>>();
  StartPreparedRun<GwTrafficPairOutcome>(
      yorn.executor(),
      {
          .prepare =
              [ctx, &log, &yorn, partition, attached] {
                // A partition left over from an earlier test goes first.
                (void)yorn.TeardownPartition(ctx, partition.partition);
                // An outcome returned here ends the test without traffic; nullopt lets it go on to
                // the run step.
                return PreparePair(ctx, log, yorn, partition, *attached);
              },
          .run =
              [ctx, &log, &yorn, partition, timings](std::function<void(GwTrafficPairOutcome)> ran) {
                StartRunGwTraffic(ctx, log, yorn, partition, timings, std::move(ran));
              },
          .finish =
              [ctx, &yorn, partition, teardown, attached](GwTrafficPairOutcome outcome) {
                // Without the teardown on the way out, a failed or broken
                // partition stays configured for inspection.
                if (!teardown && !outcome.error && outcome.status.Success()) {
                  (void)yorn.TeardownPartition(ctx, partition.partition);
                }
                // Detaches in the reverse of the attach order. If the attach fails at the second
                // of three agents A, B and C, the list holds A and B, and B is detached before A.
                // After a complete preparation the agents are already detached, so this repeats
                // the call and drops its result.
                for (auto agent = attached->rbegin(); agent != attached->rend(); ++agent) {
                  (void)yorn.DetachQcus(ctx, agent->first, agent->second);
                }
                // With `teardown` set the partition is torn down whatever the outcome, and only
                // after its agents have been detached.
                if (teardown) (void)yorn.TeardownPartition(ctx, partition.partition);
                return outcome;
              },
      },
      std::move(done));
}

GwTrafficPairOutcome TestGwTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                            const fabric::GwTrafficPartition& partition, bool teardown,
                                            const GwTrafficTimings& timings) {
  // Capturing by reference works because this thread stays in the function until the outcome has
  // arrived.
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
    // The callback completes with a value even for a failed pair, whose error travels inside that
    // value. This is why the results are dereferenced below without a check.
    for (Result<GwTrafficRunResult>& result : StartedMap<GwTrafficRunResult>(
             run, [&](const fabric::GwTrafficPartition& pair, Completion<GwTrafficRunResult> done) {
               StartTestGwTrafficPartition(ctx, log, yorn, pair, teardown, timings,
                                           [pair, done = std::move(done)](GwTrafficPairOutcome outcome) {
                                             if (outcome.error) WriteProgressLine(StatusErrorText(*outcome.error));
                                             done(GwTrafficRunResult{.status = std::move(outcome.status),
                                                                     .partition = pair,
                                                                     .error = std::move(outcome.error)});
                                           });
             })) {
      run_results.push_back(std::move(*result));
    }
    // Worked out before the move below, since FailedPair reads the statuses and errors that the
    // move takes away.
    const bool stop = ToggleGwLinkDebug.IsEnabled() && std::ranges::any_of(run_results, FailedPair);
    results.insert(results.end(), std::make_move_iterator(run_results.begin()),
                   std::make_move_iterator(run_results.end()));
    // The failing run's results are already in the list. With three planned runs and a failure in
    // the second, a debugging operator gets the results of the first two, and the third is not
    // started.
    if (stop) break;
  }
  return results;
}

}  // namespace qavo
