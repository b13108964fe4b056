// What the completion scripts learn of a command tree: the commands and
// options a shell offers (neither hidden nor deprecated), the commands and
// options whose values it still completes once typed (hidden ones too), the
// name under which the shell registers the tool, and quoting for the
// scripts.
//
// Thread-safety: pure functions over a tree that does not change meanwhile.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/frame/command.h"

namespace qavo::cli {

// The subcommands and options of `command` that completion offers.
std::vector<const Command*> CompletableSubcommands(const Command& command);
std::vector<const Option*> CompletableOptions(const Command& command);

// Calls `visit` for `root` and every command below it that completion
// offers, parents before their subcommands.
void WalkCompletableCommands(const Command& root, const std::function<void(const Command&)>& visit);

// The subcommands and options of `command` that a typed line may name and
// whose values completion follows: those offered, and the hidden ones,
// which are left out of the listings only.
std::vector<const Command*> ReachableSubcommands(const Command& command);
std::vector<const Option*> ReachableOptions(const Command& command);

// Calls `visit` for `root` and every command below it that a typed line may
// reach, parents before their subcommands.
void WalkReachableCommands(const Command& root, const std::function<void(const Command&)>& visit);

// The path of `command` below the root: the words after the root's name
// ("list agent"); empty for the root.
std::string PathBelowRoot(const Command& command);

// The program's name without folders, as the shell knows the command.
std::string ProgramName(const Command& root);
// The program's name as a shell function name: every character that is no
// letter, digit or "_" becomes "_".
std::string ShellFunctionName(const Command& root);

// `text` in single quotes for bash and zsh.
std::string ShellQuote(std::string_view text);

}  // namespace qavo::cli
