/*
 * Filters a command tree by its hidden and deprecated marks and turns command names into the texts
 * that shell scripts need. The Completable functions pass `listed` as true and the Reachable ones
 * as false, so the two views differ only in hidden entries. The lists hold pointers into the tree
 * and must not outlive it.
 */
#include "cli/completion/completion_tree.h"

#include <cctype>

namespace qavo::cli {

namespace {

// Whether completion follows `entry` (a command or an option): always when
// it is not deprecated, and only when it is not hidden either if `listed`.
template <typename Entry>
bool IsFollowed(const Entry& entry, bool listed) {
  return entry.deprecated().empty() && !(listed && entry.hidden());
}

std::vector<const Command*> Subcommands(const Command& command, bool listed) {
  std::vector<const Command*> followed;
  for (const auto& child : command.Commands()) {
    if (IsFollowed(*child, listed)) followed.push_back(child.get());
  }
  return followed;
}

std::vector<const Option*> Options(const Command& command, bool listed) {
  std::vector<const Option*> followed;
  for (const Option* option : command.AcceptedOptions()) {
    if (IsFollowed(*option, listed)) followed.push_back(option);
  }
  return followed;
}

// The starting command is visited untested, even if hidden or deprecated. A child that is filtered
// out takes its whole subtree with it.
void WalkCommands(const Command& command, bool listed, const std::function<void(const Command&)>& visit) {
  visit(command);
  for (const Command* child : Subcommands(command, listed)) WalkCommands(*child, listed, visit);
}

}  // namespace

std::vector<const Command*> CompletableSubcommands(const Command& command) { return Subcommands(command, true); }

std::vector<const Option*> CompletableOptions(const Command& command) { return Options(command, true); }

void WalkCompletableCommands(const Command& root, const std::function<void(const Command&)>& visit) {
  WalkCommands(root, true, visit);
}

std::vector<const Command*> ReachableSubcommands(const Command& command) { return Subcommands(command, false); }

std::vector<const Option*> ReachableOptions(const Command& command) { return Options(command, false); }

void WalkReachableCommands(const Command& root, const std::function<void(const Command&)>& visit) {
  WalkCommands(root, false, visit);
}

std::string PathBelowRoot(const Command& command) {
  const std::string path = command.CommandPath();
  const std::size_t root_length = command.Root().Name().size();
  // With root "qavo", "qavo list agent" gives substr(5), "list agent". For the root itself the
  // lengths are equal, and substr(5) on four characters would throw.
  return path.size() > root_length ? path.substr(root_length + 1) : std::string();
}

std::string ProgramName(const Command& root) {
  const std::string_view name = root.Name();
  // Without a slash, npos + 1 wraps to 0 and the whole name stays.
  return std::string(name.substr(name.find_last_of('/') + 1));
}

std::string ShellFunctionName(const Command& root) {
  std::string name = ProgramName(root);
  for (char& c : name) {
    // The cast matters: isalnum is undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Single quotes cannot hold a quote, so the string is closed, an escaped quote added and a
      // new string opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace qavo::cli
