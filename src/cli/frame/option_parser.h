// Reading the options of a command line into the options that a command
// accepts (its own and the persistent ones above it). Options may stand
// before, between or after the arguments; "--" ends the options. A long
// option takes its value after "=" or as the next word, a short one also
// joined to it ("-P8090"); switches may be grouped ("-qv"). Each
// occurrence is applied in order, so the last one wins (a list gathers
// them all).
//
// Thread-safety: changes the options of the command; one thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/frame/command.h"

namespace qavo::cli {

// Applies the options of `args` and returns the arguments in order.
Result<std::vector<std::string>> ParseOptions(Command& command, std::span<const std::string> args);

}  // namespace qavo::cli
