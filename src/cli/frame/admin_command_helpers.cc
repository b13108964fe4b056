/*
 * Helpers with which administrator commands are built, checked and reported. A new command is
 * handed to its group, which owns it, while the caller keeps a reference for further set-up.
 * Refusals come back as errors for the caller to pass on; only the success line is written here,
 * to the run's output stream.
 */
#include "cli/frame/admin_command_helpers.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "cli/output/cli_messages.h"

namespace qavo::cli {

Command& AddEntityCommand(Command& group, std::string use, std::string short_text, std::string long_text) {
  Command& command = group.AddCommand(std::make_unique<Command>(std::move(use)));
  command.SetShort(std::move(short_text)).SetLong(std::move(long_text));
  return command;
}

Completions NoArgumentCompletions(const Command&, std::span<const std::string>, std::string_view) {
  return Completions{{}, kCompletionNoFileComp};
}

void PrintSuccess(const CmdConfigs& config, std::string_view command, std::string_view argument) {
  if (!config.quiet_mode) config.Out() << FormatCliSuccess(command, argument) << ".\n";
}

Result<void> CheckRenameArgs(std::string_view command, std::string_view entity, Command::Args args) {
  const auto refuse = [command](std::string_view message) {
    return Fail(FormatCliErrorf(command, "", "{}. Use \"--help\" to get the command syntax", message));
  };
  // Built ahead because two cases share it: the new name is absent, or present but empty.
  const std::string new_name_needed = fmt::format("precise the new name of the {}", entity);
  if (args.empty()) return refuse(fmt::format("{} name must be provided", entity));
  if (args.size() == 1) return refuse(new_name_needed);
  if (args.size() > 2) return refuse("too many arguments");
  // The counts are settled above, so both elements exist. Equality is tested before emptiness: two
  // empty names are refused as the same name.
  if (args[0] == args[1]) return refuse("the old name and the new name are the same");
  if (args[1].empty()) return refuse(new_name_needed);
  return {};
}

}  // namespace qavo::cli
