/*
 * Lets a CLI11 parser, built anew for each call, split the words, then replays the texts it
 * gathered onto the command's own options. CLI11 sees plain texts; their types are checked by
 * Option::Set. A line that CLI11 refuses therefore changes no option, while a value refused later
 * leaves the options before it applied.
 */
#include "cli/frame/option_parser.h"

#include <utility>

#include <CLI/CLI.hpp>

namespace qavo::cli {

namespace {

// The CLI11 form of the names of `option`: "-q,--quiet", and for a switch
// the value it takes alone in braces ("-q,--quiet{true}").
std::string Cli11Names(const Option& option) {
  std::string names;
  if (option.shorthand() != '\0') names.append("-").push_back(option.shorthand());
  if (!names.empty()) names += ',';
  names += "--" + option.name();
  if (option.no_value_default()) names += "{" + *option.no_value_default() + "}";
  return names;
}

}  // namespace

Result<std::vector<std::string>> ParseOptions(Command& command, std::span<const std::string> args) {
  CLI::App parser;
  // Removes CLI11's built-in help flag, which would clash with a "--help" among the command's own
  // options.
  parser.set_help_flag();
  parser.allow_windows_style_options(false);
  std::vector<std::string> arguments;
  std::vector<std::pair<Option*, CLI::Option*>> declared;
  try {
    parser.add_option("arguments", arguments);
    for (Option* option : command.AcceptedOptions()) {
      const std::string names = Cli11Names(*option);
      CLI::Option* parsed = option->no_value_default() ? parser.add_flag(names) : parser.add_option(names);
      // Keeps every occurrence; by default CLI11 refuses a second one for an option that takes a
      // value.
      parsed->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      declared.emplace_back(option, parsed);
    }
    // CLI11 takes the words last first.
    std::vector<std::string> words(args.rbegin(), args.rend());
    parser.parse(std::move(words));
  } catch (const CLI::Error& err) {
    return Fail(Error(err.what()));
  }
  // Goes option by option, so the order on the line counts only among occurrences of the same
  // option.
  for (const auto& [option, parsed] : declared) {
    for (const std::string& text : parsed->results()) {
      if (const Result<void> set = option->Set(text); !set) return Fail(set.error());
      if (!option->deprecated().empty()) {
        command.Err() << "Flag --" << option->name() << " has been deprecated, " << option->deprecated() << "\n";
      }
    }
  }
  return arguments;
}

}  // namespace qavo::cli
