// The pre-run that every command of the tools passes before it runs: the
// one-shot exits (the root without arguments prints its help, --version,
// --gen-docs), the configuration, the connection to the controller, the
// run's call context with its time-out, the controller's version (printed
// for --server-version) and the check that it is compatible with the
// tool's. A failure is printed on the error stream and ends the run with
// status 1. Once it has passed, a failing command is reported by the tool
// alone, without the parser's usage text.
//
// Thread-safety: runs on the tool's thread.
#pragma once

#include <optional>

#include "cli/frame/command.h"
#include "cli/frame/root_options.h"

namespace qavo::cli {

// The exit status that ends the run, or nullopt to run the command.
std::optional<int> PreRun(RootOptions& vars, Command& command);

}  // namespace qavo::cli
