/*
 * Builds the help, usage and option texts of a command by reading its place in the tree. HelpText
 * puts the description in front of UsageText, which adds its blocks in a fixed order and takes
 * both option blocks from OptionUsages. Each optional block brings its own leading line breaks, so
 * one that is left out leaves no gap, and the closing newline is added once at the end.
 */
#include "cli/help/help_text.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/text/quote.h"

namespace qavo::cli {

namespace {

bool IsListed(const Option& option) { return !option.hidden() && option.deprecated().empty(); }

// "  -q, --quiet" or "      --timeout int", with "[=value]" for a switch
// whose lone value is not "true".
std::string OptionNames(const Option& option) {
  std::string names = option.shorthand() != '\0' ? fmt::format("  -{}, --{}", option.shorthand(), option.name())
                                                 : fmt::format("      --{}", option.name());
  if (const std::string_view type = option.value().TypeName(); !type.empty()) names.append(" ").append(type);
  // A lone switch meaning "true" needs no mention; a three-state one reads "--name
  // boolean[=unspecified]".
  if (option.no_value_default() && *option.no_value_default() != "true") {
    names += fmt::format("[={}]", *option.no_value_default());
  }
  return names;
}

std::string OptionDescription(const Option& option) {
  std::string description = option.help();
  // Zero defaults are not shown. A string default is quoted, as in (default "mesh"), and other
  // types are printed bare.
  if (!option.default_is_zero()) {
    const bool is_text = option.value().TypeName() == "string";
    description += fmt::format(" (default {})", is_text ? Quote(option.default_text()) : option.default_text());
  }
  return description;
}

std::string TrimTrailingWhiteSpace(std::string text) {
  // For a text of white space alone the search gives npos, and adding 1 wraps it to 0, so the
  // whole text is erased.
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

// The subcommands a usage text lists, by name: the available ones and a
// help command.
std::vector<const Command*> ListedSubCommands(const Command& command) {
  std::vector<const Command*> listed;
  for (const auto& child : command.Commands()) {
    // The help command is admitted by name, even if it does not count as available.
    if (child->IsAvailable() || child->Name() == "help") listed.push_back(child.get());
  }
  std::ranges::sort(listed, {}, &Command::Name);
  return listed;
}

}  // namespace

std::vector<Option*> OwnOptions(const Command& command) {
  std::vector<Option*> own;
  // The pointers stay owned by the command and are valid only as long as it keeps its options.
  for (const auto& option : command.Options().options()) own.push_back(option.get());
  for (const auto& option : command.PersistentOptions().options()) own.push_back(option.get());
  return own;
}

std::string OptionUsages(std::span<Option* const> options) {
  std::vector<const Option*> listed;
  for (const Option* option : options) {
    if (IsListed(*option)) listed.push_back(option);
  }
  std::ranges::sort(listed, {}, &Option::name);
  std::size_t width = 0;
  // Only listed options count, so a hidden one with a long name does not widen the column.
  for (const Option* option : listed) width = std::max(width, OptionNames(*option).size());
  std::string text;
  for (const Option* option : listed) {
    // Names are padded to the widest: with "  -q, --quiet" (13 characters) and "      --timeout
    // int" (19), the first gets 6 blanks, then both get the 3 that part the columns.
    text += fmt::format("{:<{}}   {}\n", OptionNames(*option), width, OptionDescription(*option));
  }
  return text;
}

std::string UsageText(const Command& command) {
  std::string text = "Usage:";
  if (command.IsRunnable()) text += "\n  " + command.UseLine();
  if (command.HasAvailableSubCommands()) text += "\n  " + command.CommandPath() + " [command]";
  if (!command.aliases().empty()) {
    text += fmt::format("\n\nAliases:\n  {}, {}", command.Name(), fmt::join(command.aliases(), ", "));
  }
  if (!command.example().empty()) text += "\n\nExamples:\n" + command.example();
  if (command.HasAvailableSubCommands()) {
    const std::vector<const Command*> listed = ListedSubCommands(command);
    std::size_t width = 0;
    for (const Command* child : listed) width = std::max(width, child->Name().size());
    text += "\n\nAvailable Commands:";
    for (const Command* child : listed) {
      text += fmt::format("\n  {:<{}}   {}", child->Name(), width, child->short_description());
    }
  }
  const std::vector<Option*> own = OwnOptions(command);
  // Tested before the heading is added, so that a command whose options are all hidden or
  // deprecated gets no empty block.
  if (std::ranges::any_of(own, [](const Option* option) { return IsListed(*option); })) {
    // The listing's last newline is trimmed because the next block, or the end of the text, brings
    // its own.
    text += "\n\nFlags:\n" + TrimTrailingWhiteSpace(OptionUsages(own));
  }
  const std::vector<Option*> inherited = command.InheritedOptions();
  if (std::ranges::any_of(inherited, [](const Option* option) { return IsListed(*option); })) {
    text += "\n\nGlobal Flags:\n" + TrimTrailingWhiteSpace(OptionUsages(inherited));
  }
  if (command.HasAvailableSubCommands()) {
    text += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", command.CommandPath());
  }
  return text + "\n";
}

std::string HelpText(const Command& command) {
  const std::string& description =
      command.long_description().empty() ? command.short_description() : command.long_description();
  std::string text;
  // A description of white space alone counts as none and adds no blank lines.
  if (const std::string trimmed = TrimTrailingWhiteSpace(description); !trimmed.empty()) text = trimmed + "\n\n";
  // A command that neither runs nor has subcommands shows its description alone.
  if (command.IsRunnable() || command.HasSubCommands()) text += UsageText(command);
  return text;
}

}  // namespace qavo::cli
