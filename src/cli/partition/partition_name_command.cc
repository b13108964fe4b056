/*
 * Builds the command object that the commands on a named partition have in common. The caller
 * supplies both descriptions and the action, which are moved in, and owns the result; `config`
 * supplies the completions.
 */
#include "cli/partition/partition_name_command.h"

#include <utility>

#include "cli/completion/completion_providers.h"

namespace qavo::cli {

std::unique_ptr<Command> NewNamedPartitionCommand(CmdConfigs& config, std::string short_description,
                                                  std::string long_description, Command::Action action) {
  auto command = std::make_unique<Command>("partition PARTITION_NAME");
  command->SetShort(std::move(short_description))
      .SetLong(std::move(long_description))
      .SetArgumentCompletion(FirstArgumentOnly(ListPartitionCompletions(config)))
      .SetAction(std::move(action));
  return command;
}

}  // namespace qavo::cli
