// Starting the controller's cluster test run, and the synchronous run of
// the test cluster command: start, wait for the run to end while the
// user's SIGINT or SIGTERM each become a stop request (see
// StopRequestWatcher), then show the results.
//
// Thread-safety: one synchronous run at a time per process; its watcher
// shares the run's client and context with the polling loop.
#pragma once

#include <chrono>
#include <vector>

#include "base/error/error.h"
#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"

namespace yorngrpc {
enum TestClusterType : int;
}  // namespace yorngrpc

namespace qavo::cli {

struct TestClusterWaitTimings {
  // The pause between two status polls while the run goes on.
  std::chrono::nanoseconds poll_period = std::chrono::seconds(2);
};

// Asks the controller to run `tests` in the cluster named by the first of
// `args`. Errors come unformatted.
Result<void> StartTestAsync(const CmdConfigs& config, Command::Args args,
                            const std::vector<yorngrpc::TestClusterType>& tests);

// Starts the run, waits for its end and shows its results as
// GetAsyncTestStatus does; a run that ended without results (stopped)
// writes "test interrupted" and succeeds. Errors come unformatted.
Result<void> RunSynchronousTest(const CmdConfigs& config, Command::Args args,
                                const std::vector<yorngrpc::TestClusterType>& tests,
                                const TestClusterWaitTimings& timings = {});

}  // namespace qavo::cli
