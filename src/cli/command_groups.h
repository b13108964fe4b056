// The group commands under the root (list, create, change, remove, get,
// reset, and in administrator mode test, discover and rename). A group
// selects an entity command below it; run alone, or with a word that names
// none of its entities, it fails with "<group>: failed: Specify an entity
// to <verb>. Use "--help" to list available commands". The entity commands
// of the mode are added below the groups.
//
// Thread-safety: built by one thread.
#pragma once

#include "cli/cmd_configs.h"
#include "cli/command.h"

namespace qavo::cli {

// The groups of one tree; those of administrator mode are null in user
// mode.
struct CommandGroups {
  Command* list = nullptr;
  Command* create = nullptr;
  Command* change = nullptr;
  Command* remove = nullptr;
  Command* get = nullptr;
  Command* reset = nullptr;
  Command* test = nullptr;
  Command* diag = nullptr;
  Command* discover = nullptr;
  Command* rename = nullptr;
};

// Adds the groups of the run's mode to `root`, in the order above, with
// their entity commands, which run with `config`.
CommandGroups AddCommandGroups(Command& root, CmdConfigs& config);

}  // namespace qavo::cli
