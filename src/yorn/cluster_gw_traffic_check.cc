#include "yorn/cluster_gw_traffic_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "app/env_feature_toggles.h"
#include "base/status_error.h"
#include "base/task_group.h"
#include "fabric/traffic/gw_traffic_plan.h"

namespace qavo {
namespace {

// One line on standard error, written at once so that the lines of
// partitions tested at the same time do not mix.
void WriteProgressLine(std::string_view text) { fmt::print(stderr, "{}\n", text); }

using AgentHwIds = std::pair<AgentID, std::vector<std::uint32_t>>;

// A partition's preparation (attach, configure, detach) and its gateway
// traffic. `attached` receives each agent before its QCUs are
// attached, so that the caller detaches them again whatever happens.
GwTrafficPairOutcome PrepareAndRun(const Context& ctx, const Logger& log, Yorn& yorn,
                                   const fabric::GwTrafficPartition& partition, const GwTrafficTimings& timings,
                                   std::vector<AgentHwIds>& attached) {
  const auto failed = [&log](std::string_view event, const Error& err) -> GwTrafficPairOutcome {
    log.Error(event, "what", StatusErrorText(err));
    return {.status = {}, .error = err};
  };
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
  return RunGwTraffic(ctx, log, yorn, partition, timings);
}

// Whether a run's result keeps a debugging operator's attention.
bool FailedPair(const GwTrafficRunResult& result) { return result.error.has_value() || result.status.Failure(); }

}  // namespace

GwTrafficPairOutcome TestGwTrafficPartition(const Context& ctx, const Logger& log, Yorn& yorn,
                                            const fabric::GwTrafficPartition& partition, bool teardown,
                                            const GwTrafficTimings& timings) {
  const std::size_t size = partition.partition.GetQcus().size();
  if (size < 2) return {.status = {}, .error = Error(fmt::format("no links to test in {} QCU partition", size))};
  // A partition left over from an earlier test goes first.
  (void)yorn.TeardownPartition(ctx, partition.partition);
  std::vector<AgentHwIds> attached;
  GwTrafficPairOutcome outcome = PrepareAndRun(ctx, log, yorn, partition, timings, attached);
  // Without the teardown on the way out, a failed or broken partition stays
  // configured for inspection.
  if (!teardown && !outcome.error && outcome.status.Success()) {
    (void)yorn.TeardownPartition(ctx, partition.partition);
  }
  for (auto agent = attached.rbegin(); agent != attached.rend(); ++agent) {
    (void)yorn.DetachQcus(ctx, agent->first, agent->second);
  }
  if (teardown) (void)yorn.TeardownPartition(ctx, partition.partition);
  return outcome;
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
    std::vector<GwTrafficRunResult> run_results(run.size());
    {
      TaskGroup group(ctx, yorn.executor());
      for (std::size_t i = 0; i < run.size(); ++i) {
        group.Start([&, i](const Context& task_ctx) -> Result<void> {
          GwTrafficPairOutcome outcome = TestGwTrafficPartition(task_ctx, log, yorn, run[i], teardown, timings);
          if (outcome.error) WriteProgressLine(StatusErrorText(*outcome.error));
          run_results[i] = {.status = std::move(outcome.status), .partition = run[i], .error = outcome.error};
          // A failed partition never stops the others.
          return {};
        });
      }
      (void)group.Wait();
    }
    const bool stop = ToggleGwLinkDebug.IsEnabled() && std::ranges::any_of(run_results, FailedPair);
    results.insert(results.end(), std::make_move_iterator(run_results.begin()),
                   std::make_move_iterator(run_results.end()));
    if (stop) break;
  }
  return results;
}

}  // namespace qavo
