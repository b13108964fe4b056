// Small pieces that the administrator's entity commands share: adding a
// command below its group, the completion of arguments that take new names
// or none, printing a success line unless the run is quiet, and printing a
// JSON text.
//
// Thread-safety: as the run's streams.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli_messages.h"
#include "cli/cmd_configs.h"
#include "cli/command.h"
#include "cli/completion_provider.h"

namespace qavo::cli {

// Adds the command `use` with its descriptions below `group`.
inline Command& AddEntityCommand(Command& group, std::string use, std::string short_text, std::string long_text) {
  Command& command = group.AddCommand(std::make_unique<Command>(std::move(use)));
  command.SetShort(std::move(short_text)).SetLong(std::move(long_text));
  return command;
}

// Offers no candidate and no file names.
inline Completions NoArgumentCompletions(const Command&, std::span<const std::string>, std::string_view) {
  return Completions{{}, kCompletionNoFileComp};
}

// "<command> (<argument>): success." and a line break, unless quiet.
inline void PrintSuccess(const CmdConfigs& config, std::string_view command, std::string_view argument) {
  if (!config.quiet_mode) config.Out() << FormatCliSuccess(command, argument) << ".\n";
}

// The JSON text and a line break; a text that could not be made fails.
inline Result<void> PrintJson(const CmdConfigs& config, const Result<std::string>& json) {
  if (!json) return Fail(json.error());
  config.Out() << *json << "\n";
  return {};
}

}  // namespace qavo::cli
