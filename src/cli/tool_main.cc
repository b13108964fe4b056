#include "cli/tool_main.h"

#include <grpc/support/log.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/build_version.h"
#include "base/error/path_error.h"
#include "cli/qavo_cli.h"

namespace qavo::cli {
namespace {

// Flushes standard output and tells whether everything written to it got
// out: a full disk or a closed pipe must not pass for a run that succeeded,
// least of all when the output is the only copy of a new access key.
bool StandardOutputWritten() {
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int write_error = errno;
  if (flushed && std::cout.good() && std::ferror(stdout) == 0) return true;
  std::cerr << PathError("write", "/dev/stdout", write_error != 0 ? write_error : EIO).message() << "\n" << std::flush;
  return false;
}

}  // namespace

int RunTool(CliType type, int argc, char** argv) {
  gpr_set_log_function([](gpr_log_func_args*) {});
  const std::unique_ptr<QavoCli> cli =
      NewQavoCli(type, std::string(kVersion), argc > 0 ? argv[0] : "qavo", std::cout, std::cerr);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = cli->Execute(args);
  if (!StandardOutputWritten()) return 1;
  return status;
}

}  // namespace qavo::cli
