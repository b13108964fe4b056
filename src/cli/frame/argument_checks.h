// The common checks of a command's argument count, for Command::SetArgsCheck.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>

#include "cli/frame/command.h"

namespace qavo::cli {

// No argument at all: an argument is an unknown subcommand.
Command::ArgsCheck NoArgs();
Command::ArgsCheck ExactArgs(std::size_t count);
Command::ArgsCheck MinimumArgs(std::size_t count);
Command::ArgsCheck MaximumArgs(std::size_t count);
Command::ArgsCheck RangeArgs(std::size_t minimum, std::size_t maximum);

// What a command without a check of its own accepts: anything, except at a
// root with subcommands, where an argument is an unknown command.
Result<void> DefaultArgsCheck(const Command& command, Command::Args args);

}  // namespace qavo::cli
