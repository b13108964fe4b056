/*
 * Registers `test cluster` and routes each run to one of four paths: start, stop, status or,
 * without a mode switch, the synchronous run. The switches are bound to one shared
 * TestClusterOptions, which the action reads when the command runs; kTestSwitches ties each test
 * switch to its request value by index. Failures of the three modes are worded `test cluster
 * (mode)`, those of the synchronous run `test (cluster)`.
 */
#include "cli/test_cluster/test_cluster_command.h"

#include <array>
#include <memory>
#include <vector>

#include "cli/completion/completion_providers.h"
#include "cli/frame/admin_command_helpers.h"
#include "cli/output/cli_messages.h"
#include "cli/test_cluster/test_cluster_results.h"
#include "cli/test_cluster/test_cluster_run.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

namespace {

struct TestSwitch {
  std::string_view name;
  yorngrpc::TestClusterType type;
  std::string_view help;
};

// The tests in the order in which a request lists them.
constexpr std::array<TestSwitch, 8> kTestSwitches{{
    {"sync", yorngrpc::TCT_SYNC_LINK, "Run Sync link test"},
    {"qculink", yorngrpc::TCT_LINK_TRAINING, "Run QCU-Link test"},
    {"traffic", yorngrpc::TCT_TRAFFIC, "Run traffic test"},
    {"gwtraffic", yorngrpc::TCT_GW_TRAFFIC, "Run gw traffic test"},
    {"gwlink", yorngrpc::TCT_GW_LINK, "Run GW-Link test"},
    {"versions", yorngrpc::TCT_VERSIONS,
     "Run a version consistency test and report if mismatched versions of same components are found"},
    {"cabling", yorngrpc::TCT_QCUCL_CABLING, "Check whether cabling is correct for the topology"},
    {"pfc-settings", yorngrpc::TCT_PFC_SETTINGS, "Check whether agent RNIC PFC settings is as expected"},
}};
// Index of the `qculink` entry above. It must follow that entry if the table is reordered, since
// the deprecated `--training` is attached by this index.
constexpr std::size_t kQcuLinkSwitch = 1;

constexpr std::string_view kModeHelp = "Dispatch an asynchronous cluster test request to the server";

struct TestClusterOptions {
  // One per entry of kTestSwitches.
  std::array<bool, kTestSwitches.size()> tests{};
  bool start = false;
  bool stop = false;
  bool status = false;

  // Walks the table rather than the command line, so `--traffic --sync` yields sync, then traffic.
  // With no switch set the list is empty, and the request then names no tests.
  std::vector<yorngrpc::TestClusterType> SelectedTests() const {
    std::vector<yorngrpc::TestClusterType> selected;
    for (std::size_t i = 0; i < kTestSwitches.size(); ++i) {
      if (tests[i]) selected.push_back(kTestSwitches[i].type);
    }
    return selected;
  }
};

Result<void> RunTestCluster(const CmdConfigs& config, const TestClusterOptions& vars, Command::Args args) {
  // The order of these checks settles modes given together: start beats stop, and stop beats
  // status.
  if (vars.start) {
    if (const Result<void> started = StartTestAsync(config, args, vars.SelectedTests()); !started) {
      return Fail(FormatCliError("test cluster", "start", started.error()));
    }
    return {};
  }
  if (vars.stop) {
    // Neither stop nor status looks at `args` or the test switches, so both work without a cluster
    // name.
    if (const auto stopped = config.client->TestClusterStop(config.ctx); !stopped) {
      return Fail(FormatCliError("test cluster", "stop", stopped.error()));
    }
    return {};
  }
  if (vars.status) {
    if (const Result<void> shown = GetAsyncTestStatus(config); !shown) {
      return Fail(FormatCliError("test cluster", "status", shown.error()));
    }
    return {};
  }
  if (const Result<void> ran = RunSynchronousTest(config, args, vars.SelectedTests()); !ran) {
    return Fail(FormatCliError("test", "cluster", ran.error()));
  }
  return {};
}

}  // namespace

void AddTestClusterCommand(const CommandGroups& groups, CmdConfigs& config) {
  // The action's copy of this pointer keeps the options alive after this function returns, as the
  // switches hold raw pointers into them. `config` is captured by reference and has to outlive the
  // command.
  auto vars = std::make_shared<TestClusterOptions>();
  Command& command = AddEntityCommand(*groups.test, "cluster CLUSTER_NAME", "Test a cluster",
                                      "Run tests on a cluster configured at the QAVO Controller.");
  command.SetArgumentCompletion(FirstArgumentOnly(ListClusterCompletions(config, false)))
      .SetAction([&config, vars](Command&, Command::Args args) { return RunTestCluster(config, *vars, args); });
  OptionSet& options = command.Options();
  for (std::size_t i = 0; i < kTestSwitches.size(); ++i) {
    const TestSwitch& test = kTestSwitches[i];
    options.AddBool(std::string(test.name), '\0', &vars->tests[i], std::string(test.help));
    // Both names set the same flag, so giving `--qculink` and `--training` together still selects
    // the test once.
    if (i == kQcuLinkSwitch) {
      options.AddBool("training", '\0', &vars->tests[i], std::string(test.help))
          .Hide()
          .Deprecate("and will be removed soon. Use '--qculink' instead");
    }
  }
  options.AddBool("start", '\0', &vars->start, std::string(kModeHelp));
  options.AddBool("stop", '\0', &vars->stop, std::string(kModeHelp));
  options.AddBool("status", '\0', &vars->status, std::string(kModeHelp));
}

}  // namespace qavo::cli
