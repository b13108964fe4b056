/*
 * Writes a zsh script with one function per offered command, parents first. Each function hands
 * its options to _arguments and, if it has subcommands, passes the rest of the line on to the
 * function of the one typed. The calls and the definitions both get their names from FunctionName,
 * so they must keep using it alike.
 */
#include "cli/completion/zsh_completion.h"

#include <fmt/format.h>

#include "cli/completion/completion_tree.h"

namespace qavo::cli {

namespace {

// The zsh function of `command`.
std::string FunctionName(const Command& command) {
  std::string name = "_" + ProgramName(command.Root());
  if (const std::string path = PathBelowRoot(command); !path.empty()) {
    name += '_';
    // For a program "qavo", the path "list agent" gives "_qavo_list_agent"; the root is just
    // "_qavo".
    for (const char c : path) name += c == ' ' ? '_' : c;
  }
  return name;
}

// `text` inside the brackets of an option's description.
std::string BracketText(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // Unescaped, a "]" in the help text would end the description early.
    if (c == '\\' || c == '[' || c == ']') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The _arguments entry of `option`.
std::string OptionSpec(const Option& option) {
  // An option with a default for the missing value is treated as a plain switch, without "=" or a
  // value part.
  const bool takes_value = !option.no_value_default();
  const std::string description = "[" + BracketText(option.help()) + "]";
  const std::string value = takes_value ? ":" + option.name() + ":" : "";
  if (option.shorthand() == '\0') {
    return ShellQuote(fmt::format("--{}{}{}{}", option.name(), takes_value ? "=" : "", description, value));
  }
  // The braces stay outside the quotes so that zsh expands them into two specs, as in '(-o
  // --output)'{-o+,--output=}'[help]:output:'. The list in parentheses stops either form from
  // being offered once the other is typed.
  return fmt::format("{}{{-{}{},--{}{}}}{}", ShellQuote(fmt::format("(-{} --{})", option.shorthand(), option.name())),
                     option.shorthand(), takes_value ? "+" : "", option.name(), takes_value ? "=" : "",
                     ShellQuote(description + value));
}

std::string CommandFunction(const Command& command) {
  std::string text = fmt::format("function {} {{\n", FunctionName(command));
  const std::vector<const Command*> subcommands = CompletableSubcommands(command);
  if (!subcommands.empty()) text += "  local -a commands\n";
  text += "  _arguments -C";
  for (const Option* option : CompletableOptions(command)) text += " \\\n    " + OptionSpec(*option);
  // A leaf command ends here: its further arguments are accepted, but nothing is offered for them.
  if (subcommands.empty()) {
    text += " \\\n    '*: :'\n";
    return text + "}\n";
  }
  // The double colon in '*::' cuts $words down to the normal arguments, which makes $words[1]
  // below the subcommand.
  text += " \\\n    '1: :->command' \\\n    '*:: :->argument'\n";
  text += "  case $state in\n    command)\n      commands=(\n";
  for (const Command* child : subcommands) {
    text += fmt::format("        {}\n", ShellQuote(fmt::format("{}:{}", child->Name(), child->short_description())));
  }
  text += "      )\n      _describe -t commands 'command' commands\n      ;;\n    argument)\n      case $words[1] in\n";
  for (const Command* child : subcommands) {
    // Aliases share the case pattern, as in "list|ls", so they lead to the same function without
    // being listed.
    std::string words(child->Name());
    for (const std::string& alias : child->aliases()) words += "|" + alias;
    text += fmt::format("        {}) {} ;;\n", words, FunctionName(*child));
  }
  return text + "      esac\n      ;;\n  esac\n}\n";
}

}  // namespace

std::string GenZshCompletion(const Command& root) {
  const std::string main_function = FunctionName(root);
  // compinit looks for the #compdef tag on the first line of an autoloaded file, so nothing may
  // precede it.
  std::string script = fmt::format("#compdef {0}\n\n# zsh completion for {0}\n\n", ProgramName(root));
  WalkCompletableCommands(root, [&](const Command& command) { script += CommandFunction(command) + "\n"; });
  // When autoloaded, the file runs as the main function itself and must complete at once; when
  // sourced, it only registers that function.
  script += fmt::format("if [[ $funcstack[1] == {0} ]]; then\n  {0} \"$@\"\nelse\n  compdef {0} {1}\nfi\n",
                        main_function, ProgramName(root));
  return script;
}

}  // namespace qavo::cli
