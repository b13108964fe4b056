/*
 * Puts the first level of commands under the root, such as "list" and "create", driven by a table
 * of constant texts. A group does no work of its own: its action runs only when the command search
 * stops at it, and then tells the user to name an entity. The root owns the groups; the returned
 * struct holds plain pointers to them, through which entity commands can be added afterwards.
 */
#include "cli/frame/command_groups.h"

#include <memory>

#include "cli/output/cli_messages.h"

namespace qavo::cli {

namespace {

// The texts of one group. An empty alias means that the group has none.
struct GroupText {
  std::string_view word;
  std::string_view alias;
  // The verb of the failure text.
  std::string_view verb;
  std::string_view short_description;
  std::string_view long_description;
};

constexpr GroupText kList{"list", "", "list", "List entities", "List existing entities on the QAVO Controller."};
constexpr GroupText kCreate{"create", "add", "create", "Create entities", "create entities on the QAVO Controller."};
constexpr GroupText kChange{"change", "", "change", "Change entities", "change entities on the QAVO Controller."};
constexpr GroupText kRemove{"remove", "delete", "remove", "Remove entities",
                            "Remove entities from the QAVO Controller."};
constexpr GroupText kGet{"get", "", "get information", "Get info about an entity",
                         "Get information about an existing entity on the QAVO Controller."};
constexpr GroupText kReset{"reset", "", "reset", "Reset entities", "Reset entities on QAVO Controller."};
constexpr GroupText kTest{"test", "", "test", "Test entities", "Test entities on the QAVO Controller."};
constexpr GroupText kDiscover{"discover", "find", "discover", "Discover entities",
                              "Discover entities on the QAVO Controller."};
constexpr GroupText kRename{"rename", "", "rename", "Rename entities",
                            "Rename existing entities on the QAVO Controller."};

// The action keeps a reference to `group`, not a copy, so the argument must live as long as the
// tree. The namespace constants above do; a temporary would not.
Command* AddGroup(Command& root, const GroupText& group) {
  auto command = std::make_unique<Command>(std::string(group.word));
  command->SetShort(std::string(group.short_description)).SetLong(std::string(group.long_description));
  // An empty alias must not be registered, since FindChild would then select the group for an
  // empty word on the command line.
  if (!group.alias.empty()) command->SetAliases({std::string(group.alias)});
  // Having an action makes the group runnable, so the runner comes here instead of printing the
  // help, and the group counts as available even with no entity below it.
  command->SetAction([&group](Command&, Command::Args) -> Result<void> {
    return Fail(FormatCliErrorf(group.word, "", "Specify an entity to {}. Use \"--help\" to list available commands",
                                group.verb));
  });
  return &root.AddCommand(std::move(command));
}

// Unlike the other groups, this one prints its hint on the error stream and returns success, so a
// run that stops here does not fail. Being hidden, it is left out of listings but can still be
// selected by its word.
Command* AddDiagGroup(Command& root) {
  auto command = std::make_unique<Command>("diag");
  command->SetShort("Diagnostic operations")
      .SetLong("perform diagnostic operations directly on agents or hardware.")
      .Hide()
      .SetAction([](Command& self, Command::Args) -> Result<void> {
        self.Err() << "Specify a diagnostic operation. Use \"--help\" to list available commands.\n";
        return {};
      });
  return &root.AddCommand(std::move(command));
}

}  // namespace

CommandGroups AddCommandGroups(Command& root, CliType type) {
  CommandGroups groups;
  groups.list = AddGroup(root, kList);
  groups.create = AddGroup(root, kCreate);
  groups.change = AddGroup(root, kChange);
  groups.remove = AddGroup(root, kRemove);
  groups.get = AddGroup(root, kGet);
  groups.reset = AddGroup(root, kReset);
  // In user mode these words are not in the tree at all, so the command search cannot find them,
  // and code that adds entities must not use their pointers.
  if (type == CliType::ADMIN) {
    groups.test = AddGroup(root, kTest);
    groups.diag = AddDiagGroup(root);
    groups.discover = AddGroup(root, kDiscover);
    groups.rename = AddGroup(root, kRename);
  }
  return groups;
}

}  // namespace qavo::cli
