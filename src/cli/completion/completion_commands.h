// The commands bash-completion and zsh-completion, which write the tool's
// completion script for the shell on standard output. They read no
// configuration and make no connection: their pre-run and post-run do
// nothing.
//
// Thread-safety: built and run by the tool's thread.
#pragma once

#include <memory>
#include <string_view>

#include "cli/frame/command.h"

namespace qavo::cli {

// `program` is the tool's invocation path, as its help shows it.
std::unique_ptr<Command> NewBashCompletionCommand(std::string_view program);
std::unique_ptr<Command> NewZshCompletionCommand();

}  // namespace qavo::cli
