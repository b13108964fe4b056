// The hidden command through which a shell's completion script asks the
// tool for candidates that only the tool knows, such as identifiers stored
// by the controller. Its words are the command line being completed after
// the program's name, the last one being the word being completed (empty
// at a blank). The candidates of the provider of that argument or option
// value are written one per line, then a line ":" with the directive's
// number.
//
// The request passes the pre-run like any command, so it connects to the
// controller as configured by the environment, the configuration file and
// the defaults; the options on the line being completed are not read.
//
// Thread-safety: runs on the tool's thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/completion/completion_provider.h"
#include "cli/frame/command.h"

namespace qavo::cli {

inline constexpr std::string_view kCompletionRequestCommand = "__complete";

std::unique_ptr<Command> NewCompletionRequestCommand();

// The completions of `to_complete` after the words `before` on the tree of
// `root`.
Completions Complete(Command& root, std::span<const std::string> before, std::string_view to_complete);

}  // namespace qavo::cli
