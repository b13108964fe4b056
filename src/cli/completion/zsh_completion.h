// The zsh completion script of a command tree: one function per command
// that completes its options and subcommands (aliases included). Loaded by
// sourcing it after compinit, or autoloaded from a file named after its
// main function in fpath.
//
// Thread-safety: a pure function over a tree that does not change
// meanwhile.
#pragma once

#include <string>

#include "cli/frame/command.h"

namespace qavo::cli {

std::string GenZshCompletion(const Command& root);

}  // namespace qavo::cli
