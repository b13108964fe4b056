// The group commands under the root (list, create, change, remove, get,
// reset, and in administrator mode test, discover and rename). A group
// selects an entity command below it; run alone, or with a word that names
// none of its entities, it fails with "<group>: failed: Specify an entity
// to <verb>. Use "--help" to list available commands". The tool adds the
// entity commands of its mode below the groups (see qavo_cli.h).
//
// Thread-safety: built by one thread.
#pragma once

#include "cli/frame/cli_type.h"
#include "cli/frame/command.h"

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

// Adds the groups of mode `type` to `root`, in the order above, without
// entity commands.
CommandGroups AddCommandGroups(Command& root, CliType type);

}  // namespace qavo::cli
