/*
 * Starts a test run on the controller and, in the synchronous form, polls until it ends. Both
 * forms go through StartTestAsync, so a missing cluster ID or a refused start is reported the same
 * way before any waiting begins. Only a run that ends as finished goes on to GetAsyncTestStatus,
 * which fetches the status again for the results.
 */
#include "cli/test_cluster/test_cluster_run.h"

#include "cli/client/stop_request_watcher.h"
#include "cli/test_cluster/test_cluster_results.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

namespace {

// Polls the run's status until it no longer runs, and returns its last
// state. Each signal meanwhile asks the controller to stop the run.
Result<yorngrpc::TestClusterState> WaitForTestEnd(const CmdConfigs& config, const TestClusterWaitTimings& timings) {
  // Lives only as long as the wait, so a signal while the results are shown no longer sends a
  // stop. The stop's outcome is dropped: the polls below tell whether the run ended.
  const StopRequestWatcher watcher([&config] { (void)config.client->TestClusterStop(config.ctx); },
                                   StopRequests::kOncePerSignal);
  while (true) {
    const Result<yorngrpc::TestClusterStatusReply> status = config.client->TestClusterStatus(config.ctx);
    if (!status) return Fail(status.error());
    if (status->test_state() != yorngrpc::TCS_RUNNING) return status->test_state();
    (void)Sleep(config.ctx, timings.poll_period);
  }
}

}  // namespace

Result<void> StartTestAsync(const CmdConfigs& config, Command::Args args,
                            const std::vector<yorngrpc::TestClusterType>& tests) {
  if (args.empty()) return Fail(Error("please provide the ID of the cluster to run the test to"));
  if (const auto started = config.client->TestClusterStart(config.ctx, args.front(), tests); !started) {
    return Fail(started.error());
  }
  return {};
}

Result<void> RunSynchronousTest(const CmdConfigs& config, Command::Args args,
                                const std::vector<yorngrpc::TestClusterType>& tests,
                                const TestClusterWaitTimings& timings) {
  if (const Result<void> started = StartTestAsync(config, args, tests); !started) return started;
  const Result<yorngrpc::TestClusterState> ended = WaitForTestEnd(config, timings);
  if (!ended) return Fail(ended.error());
  // Every other state that is not running, an undefined one included, counts as interrupted and
  // still succeeds.
  if (*ended == yorngrpc::TCS_FINISHED) return GetAsyncTestStatus(config);
  config.Out() << "test interrupted\n";
  return {};
}

}  // namespace qavo::cli
