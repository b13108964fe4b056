// Test helper: one run of a tool in the test's own process, as its user
// would start it, with what it printed and its exit status.
//
// Thread-safety: a run uses the process's working directory, environment
// and signal dispositions; one run at a time.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/build_version.h"
#include "cli/qavo_cli.h"

namespace qavo::test {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

inline ToolRun RunTool(cli::CliType type, std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const std::unique_ptr<cli::QavoCli> tool =
      cli::NewQavoCli(type, std::string(kVersion), type == cli::CliType::ADMIN ? "qavo-admin" : "qavo", out, err);
  const int status = tool->Execute(args);
  return {status, out.str(), err.str()};
}

}  // namespace qavo::test
