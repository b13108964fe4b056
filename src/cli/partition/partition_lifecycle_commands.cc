// remove partition and reset partition: the requests to the controller,
// the waits for their background operations, and for a removal the
// deletion of the partition's QCUoF configuration files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/output/cli_messages.h"
#include "cli/partition/partition_commands.h"
#include "cli/partition/partition_name_command.h"
#include "cli/partition/partition_wait.h"
#include "cli/partition/qcuof_user_dir.h"
#include "cli/partition/qcuof_writer.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

// Removes or resets partitions one after another, each with its own controller request and, unless
// async is set, a wait for the target state before the next begins. The first controller or wait
// failure ends the run, leaving earlier partitions already processed and later ones untouched.
// Removal also deletes local QCUoF configuration, where trouble only produces a warning. The
// builders bind command-line options to shared settings objects that the actions read later, and
// the last function attaches all the partition commands to their verb groups.
constexpr std::string_view kRemovePartition = "remove partition";
constexpr std::string_view kResetPartition = "reset partition";

struct RemovePartitionOptions {
  bool force = false;
  bool async = false;
  std::uint32_t max_wait_time = 120;
  // Evaluated whenever an options object is constructed, which happens while the command is being
  // built, so this default is in place before any option is parsed.
  std::string qcuof_config_location = QcuofUserDir();
};

struct ResetPartitionOptions {
  bool all = false;
  bool async = false;
  bool relocatable = false;
  std::uint32_t max_wait_time = 180;
};

Result<void> RemovePartitions(CmdConfigs& config, const RemovePartitionOptions& vars, Command::Args args) {
  if (args.empty()) return Fail(FormatCliErrorText(kRemovePartition, "", "no partition specified"));
  // The folder is opened once for all the names; where it cannot be, each
  // name warns of it.
  const Result<QcuofWriter> writer = NewQcuofWriter(vars.qcuof_config_location);
  // With names a, b and c, a failure on b returns at once: a stays removed and has been reported,
  // and c is never requested.
  for (const std::string& name : args) {
    if (!writer) {
      config.Out() << FormatCliWarning(kRemovePartition, name, "QCUoF writer not available: {}",
                                       writer.error().message())
                   << ".\n";
    }
    if (const Result<void> removed = config.client->RemovePartition(config.ctx, name, vars.force); !removed) {
      return Fail(FormatCliError(kRemovePartition, name, removed.error()));
    }
    // Deletion follows the accepted request, so a refused removal leaves the configuration in
    // place. It does not wait for the background operation, so the configuration can be gone even
    // if the wait below fails. A deletion error is only a warning because the controller has
    // already taken the removal.
    if (writer) {
      if (const Result<void> deleted = writer->DeleteConfig(name); !deleted) {
        config.Out() << FormatCliWarning(kRemovePartition, name, "Error deleting QCUoF configuration: {}",
                                         deleted.error().message())
                     << ".\n";
      }
    }
    // The wait limit applies afresh to each name: two names with the default of 120 may wait up to
    // 240 in total. Under async the success line below means only that the request was accepted.
    if (!vars.async) {
      if (const Result<void> waited = WaitForPartition(config, name, yorngrpc::PS_REMOVED, vars.max_wait_time);
          !waited) {
        return Fail(FormatCliError(kRemovePartition, name, waited.error()));
      }
    }
    if (!config.quiet_mode) config.Out() << FormatCliSuccess(kRemovePartition, name) << ".\n";
  }
  return {};
}

Result<void> ResetPartitions(CmdConfigs& config, const ResetPartitionOptions& vars, Command::Args args) {
  std::vector<std::string> ids;
  // With all set, names on the command line are not looked at. The ids are collected before the
  // first reset, so partitions appearing later are not included, and an empty listing succeeds
  // without output.
  if (vars.all) {
    const Result<std::vector<yorngrpc::Partition>> partitions =
        config.client->ListPartitions(config.ctx, yorngrpc::ListPartitionsRequest());
    if (!partitions) return Fail(FormatCliError(kResetPartition, "all", partitions.error()));
    for (const yorngrpc::Partition& partition : *partitions) ids.push_back(partition.id());
  } else {
    if (args.empty()) return Fail(FormatCliErrorText(kResetPartition, "", "no partition specified"));
    ids.assign(args.begin(), args.end());
  }
  for (const std::string& id : ids) {
    yorngrpc::ResetPartitionRequest request;
    request.set_partition_id(id);
    // Sent with every request, so leaving the option out transmits an explicit false rather than
    // leaving the choice open.
    request.set_relocatable(vars.relocatable);
    if (const Result<void> reset = config.client->ResetPartition(config.ctx, request); !reset) {
      return Fail(FormatCliError(kResetPartition, id, reset.error()));
    }
    if (!vars.async) {
      // A reset is complete when the partition is active again, whereas a removal waits for
      // PS_REMOVED. Each partition gets the full limit.
      if (const Result<void> waited = WaitForPartition(config, id, yorngrpc::PS_ACTIVE, vars.max_wait_time); !waited) {
        return waited;
      }
    }
    if (!config.quiet_mode) config.Out() << FormatCliSuccess(kResetPartition, id) << ".\n";
  }
  return {};
}

}  // namespace

std::unique_ptr<Command> NewRemovePartitionCommand(CmdConfigs& config, SettingBindings& bindings) {
  // The action shares ownership of this object because the options and the settings binding hold
  // raw pointers into it that must stay valid after the builder returns.
  auto vars = std::make_shared<RemovePartitionOptions>();
  auto command = NewNamedPartitionCommand(
      config, "Remove a partition", "Remove a configured partition on the QAVO Controller.",
      [&config, vars](Command&, Command::Args args) { return RemovePartitions(config, *vars, args); });
  OptionSet& options = command->Options();
  // The same field is handed to both the option and the binding, so both must point at the string
  // that RemovePartitions later reads.
  bindings.Bind(options.AddText("qcuof-config-location", 's', &vars->qcuof_config_location,
                                "Directory to check for removing QCUoF config files"),
                &vars->qcuof_config_location);
  options.AddBool("force", 'f', &vars->force, "Specify force remove to ignore errors while removing a partition");
  options.AddBool("async", '\0', &vars->async, "Enables asynchronous partition removal.").Hide();
  options.Add(MaxWaitTimeOption(&vars->max_wait_time));
  return command;
}

std::unique_ptr<Command> NewResetPartitionCommand(CmdConfigs& config) {
  auto vars = std::make_shared<ResetPartitionOptions>();
  auto command = NewNamedPartitionCommand(
      config, "Reset a partition", "Reset a configured partition on the QAVO Controller.",
      [&config, vars](Command&, Command::Args args) { return ResetPartitions(config, *vars, args); });
  OptionSet& options = command->Options();
  options.AddBool("all", '\0', &vars->all, "Reset all partitions");
  options.AddBool("async", '\0', &vars->async, "Enables asynchronous partition reset.").Hide();
  // The option writes to the field whose initial value is 180, so removal and reset share one
  // option definition but keep different defaults.
  options.Add(MaxWaitTimeOption(&vars->max_wait_time));
  options.AddBool("relocatable", '\0', &vars->relocatable,
                  "Enable relocatable flag for the partition. Existing flag will be overriden.");
  return command;
}

// Each group pointer used here must be set, as none is checked. Ownership of every new command
// passes to its group, while config is only referenced and has to outlive them all.
void AddPartitionCommands(const CommandGroups& groups, CmdConfigs& config, SettingBindings& bindings) {
  groups.create->AddCommand(NewCreatePartitionCommand(config, bindings));
  groups.list->AddCommand(NewListPartitionCommand(config));
  groups.get->AddCommand(NewGetPartitionCommand(config));
  groups.remove->AddCommand(NewRemovePartitionCommand(config, bindings));
  groups.reset->AddCommand(NewResetPartitionCommand(config));
}

}  // namespace qavo::cli
