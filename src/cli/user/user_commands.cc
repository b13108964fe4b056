/*
 * Builds the user subcommands and carries them out as calls through the controller client.
 * AddUserCommands picks the set by the tool's mode, and each builder ties its options to shared
 * storage that the command's action reads when it runs. The actions check their arguments, fill a
 * protobuf message, make the call and turn a failure into an error text naming the operation; what
 * they print on success depends on quiet_mode and show_json. The actions hold the CmdConfigs by
 * reference, so it must outlive the commands.
 */
#include "cli/user/user_commands.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/quote.h"
#include "cli/completion/completion_providers.h"
#include "cli/frame/tri_state_value.h"
#include "cli/output/cli_messages.h"
#include "cli/output/pretty_table.h"
#include "cli/output/reply_json_output.h"
#include "cli/user/user_config_file.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

// The operation names used in error and success texts. The list and change names also go to
// PrintReplyJson, so a new wording touches both kinds of output.
constexpr std::string_view kCreateUser = "create user";
constexpr std::string_view kListUsers = "list users";
constexpr std::string_view kRemoveUser = "remove user";
constexpr std::string_view kChangeUser = "change user";
// What a failed change names in place of the user.
constexpr std::string_view kDefaultAllocation = "default allocation";
constexpr std::string_view kLong = "Change a user's config on the QAVO Controller";
constexpr std::string_view kAllocationsHelp = "Specify a comma separated list of allocations the user has access to";
constexpr std::string_view kDefaultAllocationHelp = "Specify the default allocation the user has access to";
constexpr std::string_view kAdminUserHelp = "Specify that the new user is an admin user";

// Filled by the options of the create command and read by CreateUser once the action runs.
struct CreateUserOptions {
  bool admin_user = false;
  bool dont_write_file = false;
  // Empty unless the option is given, and writeUserConfig then derives the path from the user id:
  // "ann" gives ann.qavo-cli.hcl in the working directory.
  std::string user_config_file;
  std::vector<std::string> allocations;
  std::string default_allocation;
};

// Filled by the options of the administrator's change command. The add and remove flags decide
// which list of the request receives the allocations, and ChangeUser refuses both at once.
struct ChangeUserOptions {
  TriState role = triStateFalse;
  bool add = false;
  bool remove = false;
  std::vector<std::string> allocations;
  std::string default_allocation;
};

// Writes `reply` in the reply JSON form unless quiet; only with JSON output.
Result<void> ShowChangeReply(const CmdConfigs& config, const google::protobuf::Message& reply) {
  // Without JSON output a successful change prints nothing, so the exit status is its only sign of
  // success.
  if (config.quiet_mode || !config.show_json) return {};
  return PrintReplyJson(config, kChangeUser, reply);
}

// Creates the user first, then shows the key, then writes the configuration file. The order is
// forced: the access key exists only in the controller's reply. An error from printing or from the
// file therefore comes after the user was created, and does not undo it.
Result<void> CreateUser(const CmdConfigs& config, const CreateUserOptions& vars, Command::Args args) {
  if (args.empty()) {
    return Fail(
        FormatCliErrorText(kCreateUser, "", "User name must be provided. Use \"--help\" to get the command syntax"));
  }
  const std::string& user_id = args.front();
  yorngrpc::User user;
  user.set_id(user_id);
  yorngrpc::UserSpec& spec = *user.mutable_spec();
  for (const std::string& allocation : vars.allocations) spec.add_allocation_ids(allocation);
  // The role is set in both cases, so a user created without the admin option is sent as UR_USER
  // and not with an unset role.
  spec.set_user_role(vars.admin_user ? yorngrpc::UR_ADMIN : yorngrpc::UR_USER);
  spec.set_default_allocation_id(vars.default_allocation);
  const Result<yorngrpc::CreateUserReply> reply = config.client->CreateUser(config.ctx, user);
  if (!reply) return Fail(FormatCliError(kCreateUser, user_id, reply.error()));

  if (!config.quiet_mode) {
    if (config.show_json) {
      // A failed print returns here, before the configuration file is written.
      if (const Result<void> shown = PrintReplyJson(config, "create users", *reply); !shown) return shown;
    } else {
      config.Out() << fmt::format("{}. Access key is {}.\n", FormatCliSuccess(kCreateUser, user_id),
                                  Quote(reply->access_key()));
    }
  }
  // Quiet mode mutes the messages only; the file is written all the same unless this option is
  // set.
  if (vars.dont_write_file) return {};
  const Result<std::string> path =
      writeUserConfig(vars.user_config_file, config.is_secure, user_id, reply->access_key());
  if (!path) return Fail(FormatCliError(kCreateUser, user_id, path.error()));
  // Left out with JSON output, so that standard output holds the JSON reply and no prose after it.
  if (!config.quiet_mode && !config.show_json) {
    config.Out() << fmt::format("qavo configuration file for the user {} written: {}\n", Quote(user_id), *path)
                 << fmt::format("Use 'qavo --config {}' to switch to the user context.\n", *path);
  }
  return {};
}

// Fetches all users with one client call and shows them as JSON or as a table. The two forms
// differ on an empty list: JSON prints a reply without users and succeeds, the table form fails
// with a message.
Result<void> ListUsers(const CmdConfigs& config) {
  Result<std::vector<yorngrpc::User>> users = config.client->ListUsers(config.ctx);
  if (!users) return Fail(FormatCliError(kListUsers, "", users.error()));
  if (config.show_json) {
    yorngrpc::ListUsersReply reply;
    // Moves each user out of the vector, which must not be read afterwards; this branch returns
    // right after printing.
    for (yorngrpc::User& user : *users) *reply.add_users() = std::move(user);
    return PrintReplyJson(config, kListUsers, reply);
  }
  if (users->empty()) {
    return Fail(
        FormatCliErrorText(kListUsers, "", "No user has been added yet! Please contact your system administrator"));
  }
  PrettyTable table;
  table.AddHeader({"User", "Allocations"});
  table.AddSeparator();
  for (const yorngrpc::User& user : *users) {
    // The allocation ids share one cell, separated by blanks: "a1" and "a2" show as "a1 a2", and a
    // user without allocations gets an empty cell.
    table.AddRow({user.id(), fmt::format("{}", fmt::join(user.spec().allocation_ids(), " "))});
  }
  table.AddSeparator();
  table.Fprint(config.Out());
  return {};
}

// Removes the named users in the order given, one call each, and stops at the first failure. For
// "a b c" with b failing, a is already removed and reported, the error names b, and c is not
// tried.
Result<void> RemoveUsers(const CmdConfigs& config, Command::Args args) {
  if (args.empty()) return Fail(FormatCliErrorText(kRemoveUser, "", "no user specified"));
  for (const std::string& user_id : args) {
    if (const Result<void> removed = config.client->RemoveUser(config.ctx, user_id); !removed) {
      return Fail(FormatCliError(kRemoveUser, user_id, removed.error()));
    }
    if (!config.quiet_mode) config.Out() << FormatCliSuccess(kRemoveUser, user_id) << ".\n";
  }
  return {};
}

// Turns the three-way option into the role of the request. The switch has no default, so that a
// compiler can warn when an enumerator is added; the false case leaves by break to the final
// return, which also covers a value outside the enumerators.
yorngrpc::UserRole RoleOf(TriState role) {
  switch (role) {
    case triStateUnspecified:
      return yorngrpc::UR_UNDEFINED;
    case triStateTrue:
      return yorngrpc::UR_ADMIN;
    case triStateFalse:
      break;
  }
  return yorngrpc::UR_USER;
}

// Changes one user named by the administrator, in a single request that carries the role, the
// default allocation and at most one list of allocation ids. Exactly one argument is required, so
// two names are refused and not half processed.
Result<void> ChangeUser(const CmdConfigs& config, const ChangeUserOptions& vars, Command::Args args) {
  if (args.size() != 1) {
    return Fail(
        FormatCliErrorText(kChangeUser, "", "user name must be provided. Use \"--help\" to get the command syntax"));
  }
  yorngrpc::ChangeUserRequest request;
  request.set_user_id(args.front());
  request.set_default_allocation_id(vars.default_allocation);
  request.set_user_role(RoleOf(vars.role));
  // Checked before the call, so a contradictory command line changes nothing on the controller.
  if (vars.add && vars.remove) {
    return Fail(FormatCliErrorText(kChangeUser, "", "only one action must be given (\"--add\" or \"--remove\")"));
  }
  if (vars.add) {
    // The first "add" is protobuf's prefix for appending to a repeated field, the second belongs
    // to the field name add_allocation_ids.
    for (const std::string& allocation : vars.allocations) request.add_add_allocation_ids(allocation);
  } else if (vars.remove) {
    for (const std::string& allocation : vars.allocations) request.add_remove_allocation_ids(allocation);
  }
  const Result<yorngrpc::ChangeUserReply> reply = config.client->ChangeUser(config.ctx, request);
  if (!reply) return Fail(FormatCliError(kChangeUser, kDefaultAllocation, reply.error()));
  return ShowChangeReply(config, *reply);
}

// The user tool's form of the change. The request has no user id, since the caller changes their
// own configuration; an argument is refused so that nobody believes they changed another user.
Result<void> ChangeUserConfig(const CmdConfigs& config, const std::string& default_allocation, Command::Args args) {
  if (!args.empty()) {
    return Fail(
        FormatCliErrorText(kChangeUser, "", "no arguments are expected. Use \"--help\" to get the command syntax"));
  }
  yorngrpc::ChangeUserConfigRequest request;
  request.set_default_allocation_id(default_allocation);
  const Result<yorngrpc::ChangeUserConfigReply> reply = config.client->ChangeUserConfig(config.ctx, request);
  if (!reply) return Fail(FormatCliError(kChangeUser, kDefaultAllocation, reply.error()));
  return ShowChangeReply(config, *reply);
}

std::unique_ptr<Command> NewCreateUserCommand(CmdConfigs& config) {
  // Shared with the action, which keeps the struct alive after this function returns. The options
  // below get plain pointers into it, so the action must go on holding its copy.
  auto vars = std::make_shared<CreateUserOptions>();
  auto command = std::make_unique<Command>("user USER_NAME");
  command->SetShort("Create a user")
      .SetLong("Add an API user on the QAVO Controller")
      .SetArgumentCompletion(NoCompletions())
      .SetAction([&config, vars](Command&, Command::Args args) { return CreateUser(config, *vars, args); });
  OptionSet& options = command->Options();
  options.AddBool("adminuser", '\0', &vars->admin_user, std::string(kAdminUserHelp));
  options.AddTextList("allocations", '\0', &vars->allocations, std::string(kAllocationsHelp))
      .SetCompletion(ListAllocationCompletions(config, true));
  options.AddText("default-allocation", '\0', &vars->default_allocation, std::string(kDefaultAllocationHelp))
      .SetCompletion(ListAllocationCompletions(config, true));
  options.AddBool("dont-write-user-config-file", '\0', &vars->dont_write_file,
                  "Specify whether the user qavo config file will be written");
  options.AddText("user-config-file", '\0', &vars->user_config_file,
                  "Specify file to write the user configuration to (default is {USERID}.qavo-cli.hcl)");
  return command;
}

std::unique_ptr<Command> NewListUserCommand(CmdConfigs& config) {
  auto command = std::make_unique<Command>("user");
  command->SetShort("List users")
      .SetLong("List existing API users on the QAVO Controller.")
      .SetAliases({"users"})
      .SetArgumentCompletion(NoCompletions())
      .SetAction([&config](Command&, Command::Args) { return ListUsers(config); });
  return command;
}

// Completion offers user names for the first argument only, although RemoveUsers accepts several.
std::unique_ptr<Command> NewRemoveUserCommand(CmdConfigs& config) {
  auto command = std::make_unique<Command>("user USER_NAME");
  command->SetShort("Remove a user")
      .SetLong("Remove an existing API user from the QAVO Controller.")
      .SetArgumentCompletion(FirstArgumentOnly(ListUserCompletions(config)))
      .SetAction([&config](Command&, Command::Args args) { return RemoveUsers(config, args); });
  return command;
}

// The administrator's form: it names a user and can alter role and allocations, where the user
// tool's form offers the default allocation alone.
std::unique_ptr<Command> NewAdminChangeUserCommand(CmdConfigs& config) {
  auto vars = std::make_shared<ChangeUserOptions>();
  auto command = std::make_unique<Command>("user USER_NAME");
  command->SetShort("Change a user's config")
      .SetLong(std::string(kLong))
      .SetArgumentCompletion(NoCompletions())
      .SetAction([&config, vars](Command&, Command::Args args) { return ChangeUser(config, *vars, args); });
  OptionSet& options = command->Options();
  // A three-way option and not a plain bool, because RoleOf has a separate answer for an
  // unspecified role.
  AddTriState(options, "adminuser", &vars->role, std::string(kAdminUserHelp));
  options.AddTextList("allocations", '\0', &vars->allocations, std::string(kAllocationsHelp))
      .SetCompletion(ListAllocationCompletions(config, true));
  options.AddText("default-allocation", '\0', &vars->default_allocation, std::string(kDefaultAllocationHelp))
      .SetCompletion(ListAllocationCompletions(config, true));
  options.AddBool("add-allocations", '\0', &vars->add, "Add to the allocation");
  options.AddBool("remove-allocations", '\0', &vars->remove, "Remove from the allocation");
  return command;
}

std::unique_ptr<Command> NewUserChangeUserCommand(CmdConfigs& config) {
  // A single string needs no options struct, but is shared for the same reason: the option gets
  // the bare pointer, and the action's copy keeps the string alive.
  auto default_allocation = std::make_shared<std::string>();
  auto command = std::make_unique<Command>("user");
  command->SetShort("Change a user's config")
      .SetLong(std::string(kLong))
      .SetArgumentCompletion(NoCompletions())
      .SetAction([&config, default_allocation](Command&, Command::Args args) {
        return ChangeUserConfig(config, *default_allocation, args);
      });
  command->Options().AddText("default-allocation", '\0', default_allocation.get(), std::string(kDefaultAllocationHelp));
  return command;
}

}  // namespace

// The mode is read once, while the commands are built. In user mode the function returns early, so
// the create, list and remove groups get nothing from here. Both modes add a command called "user"
// to the change group, and the early return keeps the two from meeting there.
void AddUserCommands(const CommandGroups& groups, CmdConfigs& config) {
  if (!config.IsAdmin()) {
    groups.change->AddCommand(NewUserChangeUserCommand(config));
    return;
  }
  groups.create->AddCommand(NewCreateUserCommand(config));
  groups.list->AddCommand(NewListUserCommand(config));
  groups.remove->AddCommand(NewRemoveUserCommand(config));
  groups.change->AddCommand(NewAdminChangeUserCommand(config));
}

}  // namespace qavo::cli
