#include "cli/tool_main.h"

#include <grpc/support/log.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/build_version.h"
#include "cli/qavo_cli.h"

namespace qavo::cli {

int RunTool(CliType type, int argc, char** argv) {
  gpr_set_log_function([](gpr_log_func_args*) {});
  const std::unique_ptr<QavoCli> cli =
      NewQavoCli(type, std::string(kVersion), argc > 0 ? argv[0] : "qavo", std::cout, std::cerr);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = cli->Execute(args);
  std::cout.flush();
  return status;
}

}  // namespace qavo::cli
