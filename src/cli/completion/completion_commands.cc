/*
 * Builds the commands that print a shell's completion script. Both come from one builder, which
 * takes the script's generator as a function pointer; the public functions choose the generator
 * and add the help text.
 */
#include "cli/completion/completion_commands.h"

#include <fmt/format.h>

#include "cli/completion/bash_completion.h"
#include "cli/completion/zsh_completion.h"

namespace qavo::cli {

namespace {

// A command that prints what `script` makes of the whole tree, outside the
// tool's pre-run and post-run.
std::unique_ptr<Command> NewScriptCommand(std::string use, std::string (*script)(const Command& root)) {
  auto command = std::make_unique<Command>(std::move(use));
  // The empty hooks let the script be printed where no controller is running, for instance while a
  // shell starts up.
  command->SetPersistentPreRun([](Command&, Command::Args) -> std::optional<int> { return std::nullopt; })
      .SetPersistentPostRun([](Command&, Command::Args) {})
      .SetAction([script](Command& self, Command::Args) -> Result<void> {
        // The root is looked up when the command runs, because at construction the command does
        // not yet belong to the tool's tree.
        self.Out() << script(self.Root());
        return {};
      });
  return command;
}

}  // namespace

std::unique_ptr<Command> NewBashCompletionCommand(std::string_view program) {
  auto command = NewScriptCommand("bash-completion", GenBashCompletion);
  // The program's name is passed once and used for both {0} places, the one-time command and the
  // line for the start-up file.
  command->SetShort("Generates bash completion scripts")
      .SetLong(fmt::format("To load completion run: `source <({0} bash-completion)`\n"
                           "To configure your bash shell to load completions for each session\n"
                           "you can add the following line at the end of your ~/.bashrc file:\n"
                           "source <(\"{0}\" bash-completion)\n",
                           program));
  return command;
}

std::unique_ptr<Command> NewZshCompletionCommand() {
  auto command = NewScriptCommand("zsh-completion", GenZshCompletion);
  command->SetShort("Generates zsh completion scripts");
  return command;
}

}  // namespace qavo::cli
