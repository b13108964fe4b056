// Running one command line on a command tree: the runner selects the
// command, reads its options, prints the help when asked for (or when the
// command has no action), checks the arguments, then runs the persistent
// pre-run that applies, the action and the persistent post-run.
//
// Failures of the selection, the options and the argument check, and a
// failed action, are printed on the tree's error stream as "Error: " with
// the message and the command's usage text, unless the command has been
// silenced; the error is returned in every case.
//
// Thread-safety: runs on the calling thread; the tree belongs to it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/error/error.h"
#include "cli/frame/command.h"

namespace qavo::cli {

// `args` are the words after the program's name. Gives the exit status a
// pre-run ended the run with, nullopt when the run ended normally, or the
// error that failed it.
Result<std::optional<int>> RunCommandLine(Command& root, std::span<const std::string> args);

}  // namespace qavo::cli
