// Finding the command that a command line selects: starting at the root,
// each word that names (or aliases) a subcommand of the command reached so
// far selects it, options and their values being passed over; the first
// other word ends the search. The selected command receives the line
// without the words that selected it.
//
// Thread-safety: pure functions over a tree that does not change meanwhile.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/frame/command.h"

namespace qavo::cli {

struct FoundCommand {
  Command* command;
  // The words left for the command: its options and arguments.
  std::vector<std::string> args;
};

FoundCommand FindCommand(Command& root, std::span<const std::string> args);

// The words of `args` that are not options of `command` or their values,
// up to a "--".
std::vector<std::string> StripOptions(const Command& command, std::span<const std::string> args);

// The option of `command` that the option word `word` ("--name", "-n")
// names when its value is the next word: an option that needs a value and
// does not hold one after "=". Null for any other word.
Option* OptionTakingNextWord(const Command& command, std::string_view word);

}  // namespace qavo::cli
