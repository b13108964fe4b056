// A tool in administrator mode with the test commands of
// cli_test_commands_testing.h, for tests that drive the tool from a shell.
#include <grpc/support/log.h>

#include <iostream>

#include "base/build_version.h"
#include "base/mutex_deadlock_detection.h"
#include "testing/cli/cli_test_commands_testing.h"

int main(int argc, char** argv) {
  qavo::TurnOffMutexDeadlockDetection();
  gpr_set_log_function([](gpr_log_func_args*) {});
  const auto cli =
      qavo::cli::NewQavoCli(qavo::cli::CliType::ADMIN, std::string(qavo::kVersion), argv[0], std::cout, std::cerr);
  qavo::test::TestCommandOptions options;
  qavo::test::AddTestCommands(*cli, options);
  return cli->Execute(std::vector<std::string>(argv + 1, argv + argc));
}
