// The whole of a tool's main function: the tool of the given mode with the
// build version on the standard streams, run on the process's command line.
// The transport's own log lines are silenced, so that the tool's output is
// exactly its own.
//
// Thread-safety: call once, from main.
#pragma once

#include "cli/frame/cli_type.h"

namespace qavo::cli {

// The process's exit status.
int RunTool(CliType type, int argc, char** argv);

}  // namespace qavo::cli
