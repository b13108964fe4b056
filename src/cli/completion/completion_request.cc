/*
 * Answers a completion request by reading the typed words against the command tree. Complete()
 * finds the command, sets aside a last option that still awaits its value, parses the remaining
 * words and asks the provider of that option or of the command's arguments. The hidden command
 * splits its own words for this and prints the answer.
 */
#include "cli/completion/completion_request.h"

#include <algorithm>
#include <vector>

#include "cli/frame/command_finder.h"
#include "cli/frame/option_parser.h"

namespace qavo::cli {

Completions Complete(Command& root, std::span<const std::string> before, std::string_view to_complete) {
  FoundCommand found = FindCommand(root, before);
  Command& command = *found.command;
  std::vector<std::string>& words = found.args;
  // The value of the option standing last, unless "--" ended the options.
  Option* option = nullptr;
  if (!words.empty() && std::ranges::find(words, "--") == words.end()) {
    option = OptionTakingNextWord(command, words.back());
    // Left in place, the option would reach the parser without its value. For "c --agents" only
    // "c" remains to be parsed.
    if (option != nullptr) words.pop_back();
  }
  const Result<std::vector<std::string>> arguments = ParseOptions(command, words);
  if (!arguments) return {{}, kCompletionError};
  const CompletionProvider& provider = option != nullptr ? option->completion() : command.argument_completion();
  if (!provider) return {};
  return provider(command, *arguments, to_complete);
}

std::unique_ptr<Command> NewCompletionRequestCommand() {
  auto request = std::make_unique<Command>(std::string(kCompletionRequestCommand) + " [command words] WORD");
  request->SetShort("Ask the tool for the candidates of a command line's last word")
      .Hide()
      .DisableOptionParsing()
      .SetAction([](Command& self, Command::Args args) -> Result<void> {
        const std::string_view to_complete = args.empty() ? std::string_view() : std::string_view(args.back());
        // The empty case is kept apart because size() - 1 would wrap around on an empty span.
        const Completions completions =
            Complete(self.Root(), args.empty() ? args : args.first(args.size() - 1), to_complete);
        for (const std::string& candidate : completions.candidates) self.Out() << candidate << "\n";
        // Written even without candidates: the bash script rejects an answer whose last line does
        // not begin with ":".
        self.Out() << ":" << completions.directive << "\n";
        return {};
      });
  return request;
}

}  // namespace qavo::cli
