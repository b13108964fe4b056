/*
 * Walks a command line down the tree, separating words that select commands from options and their
 * values. Which words are option values depends on the options the command reached so far accepts,
 * so the line is scanned anew after each step down. The scan yields positions instead of words, so
 * that the selecting word alone can be removed and everything else kept in order.
 */
#include "cli/frame/command_finder.h"

namespace qavo::cli {

namespace {

// A lone "-" is an ordinary word.
bool IsOptionWord(std::string_view word) { return word.size() > 1 && word.starts_with('-'); }

// The positions in `args` of the words that are neither options nor option
// values, up to a "--".
std::vector<std::size_t> WordPositions(const Command& command, std::span<const std::string> args) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (IsOptionWord(args[i])) {
      // An unknown option counts as needing no value.
      if (OptionTakingNextWord(command, args[i]) != nullptr) ++i;
      continue;
    }
    positions.push_back(i);
  }
  return positions;
}

}  // namespace

Option* OptionTakingNextWord(const Command& command, std::string_view word) {
  if (!IsOptionWord(word) || word.find('=') != std::string_view::npos) return nullptr;
  Option* option = nullptr;
  if (word.starts_with("--")) {
    option = command.FindOption(word.substr(2));
  } else if (word.size() == 2) {
    option = command.FindShorthand(word[1]);
  }
  // An option with a default for the valueless form never takes the next word.
  return option != nullptr && !option->no_value_default() ? option : nullptr;
}

std::vector<std::string> StripOptions(const Command& command, std::span<const std::string> args) {
  std::vector<std::string> words;
  for (const std::size_t position : WordPositions(command, args)) words.push_back(args[position]);
  return words;
}

FoundCommand FindCommand(Command& root, std::span<const std::string> args) {
  FoundCommand found{&root, std::vector<std::string>(args.begin(), args.end())};
  // Ends because each round removes one word. For "list -q agent a1", where -q needs no value,
  // "list" and then "agent" are removed; "a1" names no child, so "list agent" receives "-q a1".
  while (!found.command->option_parsing_disabled()) {
    const std::vector<std::size_t> positions = WordPositions(*found.command, found.args);
    if (positions.empty()) break;
    Command* next = found.command->FindChild(found.args[positions.front()]);
    if (next == nullptr) break;
    found.args.erase(found.args.begin() + static_cast<std::ptrdiff_t>(positions.front()));
    found.command = next;
  }
  return found;
}

}  // namespace qavo::cli
