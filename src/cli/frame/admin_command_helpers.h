// Small pieces that the administrator's entity commands share: adding a
// command below its group, the completion of arguments that take new names
// or none, printing a success line unless the run is quiet, and the checks
// of a rename's arguments.
//
// Thread-safety: as the run's streams.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "cli/completion/completion_provider.h"
#include "cli/frame/cmd_configs.h"
#include "cli/frame/command.h"

namespace qavo::cli {

// Adds the command `use` with its descriptions below `group`.
Command& AddEntityCommand(Command& group, std::string use, std::string short_text, std::string long_text);

// Offers no candidate and no file names.
Completions NoArgumentCompletions(const Command& command, std::span<const std::string> args, std::string_view word);

// "<command> (<argument>): success." and a line break, unless quiet.
void PrintSuccess(const CmdConfigs& config, std::string_view command, std::string_view argument);

// The arguments of a rename of `entity` ("agent", "cluster"): exactly an
// old and a new name, different and the new one not empty; else the
// failure line of `command` without argument.
Result<void> CheckRenameArgs(std::string_view command, std::string_view entity, Command::Args args);

}  // namespace qavo::cli
