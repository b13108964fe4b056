// The bash completion script of a command tree. It knows the tree's
// commands (with their aliases) and options, completes them itself, and
// asks the tool's completion request for the values of the arguments and
// options that have a completion provider. It needs the bash-completion
// package.
//
// Thread-safety: a pure function over a tree that does not change
// meanwhile.
#pragma once

#include <string>

#include "cli/frame/command.h"

namespace qavo::cli {

std::string GenBashCompletion(const Command& root);

}  // namespace qavo::cli
