/*
 * Selects the commands and options of a tree that are neither hidden nor deprecated, and derives
 * path, program and function names and quoted texts for shell scripts. The walk uses the same
 * selection as the subcommand list, so both agree on what is offered.
 */
#include "cli/completion_tree.h"

#include <cctype>

namespace qavo::cli {

namespace {

bool IsOffered(const Command& command) { return !command.hidden() && command.deprecated().empty(); }

}  // namespace

std::vector<const Command*> CompletableSubcommands(const Command& command) {
  std::vector<const Command*> offered;
  for (const auto& child : command.Commands()) {
    if (IsOffered(*child)) offered.push_back(child.get());
  }
  return offered;
}

std::vector<const Option*> CompletableOptions(const Command& command) {
  std::vector<const Option*> offered;
  for (const Option* option : command.AcceptedOptions()) {
    if (!option->hidden() && option->deprecated().empty()) offered.push_back(option);
  }
  return offered;
}

// The root is visited without a check; below it, leaving out a command leaves out everything under
// it.
void WalkCompletableCommands(const Command& root, const std::function<void(const Command&)>& visit) {
  visit(root);
  for (const Command* child : CompletableSubcommands(root)) WalkCompletableCommands(*child, visit);
}

std::string PathBelowRoot(const Command& command) {
  const std::string path = command.CommandPath();
  const std::size_t root_length = command.Root().Name().size();
  // The extra 1 skips the space after the root's name: "qavo list" gives "list". The size check
  // keeps substr in range for the root.
  return path.size() > root_length ? path.substr(root_length + 1) : std::string();
}

std::string ProgramName(const Command& root) {
  const std::string_view name = root.Name();
  // A name without "/" is kept whole, because npos + 1 is 0.
  return std::string(name.substr(name.find_last_of('/') + 1));
}

std::string ShellFunctionName(const Command& root) {
  std::string name = ProgramName(root);
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Ends the quoted string, adds an escaped quote and starts a new string.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace qavo::cli
