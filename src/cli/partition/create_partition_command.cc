// create partition: lists the partition options of the controller, or
// creates a partition (an option by its index, or one the controller
// chooses), waits until it is active, removes it again when that fails, and
// writes its QCUoF configuration files.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text/white_space.h"
#include "cli/completion/completion_providers.h"
#include "cli/completion/fixed_name_completions.h"
#include "cli/frame/unsigned_option_value.h"
#include "cli/output/cli_messages.h"
#include "cli/output/json_output.h"
#include "cli/output/pretty_table.h"
#include "cli/partition/partition_commands.h"
#include "cli/partition/partition_names.h"
#include "cli/partition/partition_qcu_cells.h"
#include "cli/partition/partition_wait.h"
#include "cli/partition/qcuof_user_dir.h"
#include "cli/partition/qcuof_writer.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

// First argument of the message formatters below, so failures, warnings and the success line share
// one beginning, as in "create partition (p1): success."
constexpr std::string_view kCreatePartition = "create partition";
// Used both as an error and as a warning in RunCreatePartition. It has no final full stop because
// the printed message gets one in either case.
constexpr std::string_view kRelocatableWithFiles =
    "Using QCUoF configuration file is not supported for relocatable partitions as the configuration may change "
    "dynamically.\nPlease use larchen options to fetch the current configuration. More details are found at "
    "'qavo-docs.rst'";

// The command's option values, kept for the life of the tree.
struct CreatePartitionOptions {
  // Wins over --index: ModeOf looks at it first, so a run with both lists the options and creates
  // nothing.
  bool options = false;
  bool all = false;
  bool reconfigurable = false;
  bool async = false;
  bool no_auto_reset = false;
  bool relocatable = false;
  // On by default, so a plain --relocatable run meets the conflict check in RunCreatePartition.
  // That is why the check must tell this default from a value typed by the user.
  bool qcuof_config_enable = true;
  bool qcuof_config_ports = true;
  bool qcuof_config_attrs = true;
  // -1 means that no size was given. Negative values are refused in SizeAndRoutings, while 0 is a
  // real request that matches options of every size in FindOptions.
  int size = -1;
  // -1 means that no index was given and lets the controller choose the partition. Other negative
  // values, such as -2, still count as a given index and are refused in CreateByIndex.
  int index = -1;
  std::string cluster;
  std::string allocation;
  std::string routing;
  std::string gw_routing;
  std::string sync_type;
  // The default folder is worked out when the struct is made, that is, while the command tree is
  // built. The command line or the settings can replace it later.
  std::string qcuof_config_location = QcuofUserDir();
  std::string qcuof_server_version;
  std::uint32_t num_kxds = 1;
  // 0 means not given. CreateByIndex then asks for one replica per KXD, while CreateAutoSelected
  // sends the 0 on to the controller.
  std::uint32_t total_num_replicas = 0;
  std::uint32_t qculink_segments = 0;
  // Also sent when creating by index, because that mode repeats the search. A listing and a later
  // creation should use the same value, or an index seen in the list may be absent from the second
  // search.
  std::uint32_t max_partition_options = 10;
  std::uint32_t max_wait_time = 150;
  // The --qcuof-config-enable option, to tell a value given on the command
  // line from one of the settings.
  const Option* qcuof_config_enable_option = nullptr;
};

// What one run does: list the options, create the option of --index, or
// create a partition that the controller places.
enum class CreatePartitionMode { kListOptions, kCreateByIndex, kAutoSelect };

// The partition options by their index in the listing.
using PartitionOptions = std::map<int, yorngrpc::PartitionSpec>;

// Raised for negative sizes; 0 gets past the check because the search uses it to ask for every
// size.
Error NoPositiveSize() {
  return Error("a positive partition size must be provided. Use \"--size\" to supply a valid size");
}

// One run of the command. Each public method is one mode: it turns the option values into a
// request and returns the first failure, which RunCreatePartition puts into words. ListOptions and
// CreateByIndex share FindOptions, so both number the options alike, and the two creating modes
// end in CreatePartition. The object refers to the configuration and the option values without
// owning them, so it must not outlive the call that makes it.
class CreatePartitionRun {
 public:
  // `partition_name` is empty when the run lists the options.
  CreatePartitionRun(CmdConfigs& config, const CreatePartitionOptions& vars, std::string partition_name)
      : config_(config), vars_(vars), partition_name_(std::move(partition_name)) {}

  // An empty result is judged by the output form: JSON prints an empty object and succeeds, while
  // the table form fails with a hint on how to widen the search.
  Result<void> ListOptions() const {
    const Result<PartitionOptions> options = FindOptions();
    if (!options) return Fail(options.error());
    // Must stay ahead of the check for an empty result, or a script reading JSON would get a
    // failure where it now gets "{}".
    if (config_.show_json) {
      const Result<std::string> json = RecordJson(*options);
      if (!json) return Fail(json.error());
      config_.Out() << *json << "\n";
      return {};
    }
    if (options->empty()) {
      return Fail(Error(
          "no free partition option found for the given size. Use \"--size\" flag to change the size or \"--all\" "
          "to list all options"));
    }
    OptionsTable(*options).Fprint(config_.Out());
    return {};
  }

  // Nothing is remembered from an earlier listing: the search runs again and the index is looked
  // up in the new result. An index therefore fits only the same search options. With sizes 4, 8,
  // 4, 4 from the controller, --size 4 numbers three options 0 to 2 and refuses index 3, while
  // --size 0 makes index 1 the option of 8 QCUs.
  Result<void> CreateByIndex() const {
    // Comes before FindOptions, so --index -2 is answered with the index message and without a
    // search, even when --size is missing too.
    if (vars_.index < 0) {
      return Fail(
          Error("a partition index number from the list must be provided. Use \"--options\" to get a list of possible "
                "partitions"));
    }
    Result<PartitionOptions> options = FindOptions();
    if (!options) return Fail(options.error());
    const auto chosen = options->find(vars_.index);
    if (chosen == options->end()) {
      return Fail(Error(fmt::format(
          "invalid partition index number '{}' provided. Use \"--options\" to get a list of possible partitions",
          vars_.index)));
    }
    // A reference into the local map, which is why the map is not const here: the values of the
    // command line are written into the chosen option before it is copied to the request.
    yorngrpc::PartitionSpec& spec = chosen->second;
    spec.set_num_kxds(vars_.num_kxds);
    // With --num-kxds 2 and no replica count this gives 2 replicas, one for each KXD.
    spec.set_num_replicas(vars_.total_num_replicas != 0 ? vars_.total_num_replicas : vars_.num_kxds);
    spec.set_reconfigurable(vars_.reconfigurable);

    yorngrpc::PartitionRequirements requirements;
    requirements.set_id(partition_name_);
    // Counted from the QCUs of the option and not taken from --size, which may be 0 here.
    requirements.set_size(static_cast<std::uint32_t>(spec.qcus_size()));
    // Cluster and allocation come from the command line, not from the chosen option. An option of
    // allocation a1 created with --allocation a2 is requested for a2, and without --cluster the
    // cluster id stays empty.
    requirements.set_cluster_id(vars_.cluster);
    requirements.set_allocation_id(vars_.allocation);
    requirements.set_qculink_routing_type(spec.qculink_routing_type());
    requirements.set_num_qculink_segments(spec.num_qculink_segments());
    requirements.set_gw_routing_type(spec.gw_routing_type());
    requirements.set_sync_type(spec.sync_type());
    requirements.set_num_kxds(spec.num_kxds());
    requirements.set_reconfigurable(spec.reconfigurable());
    requirements.set_num_replicas(spec.num_replicas());
    *requirements.mutable_qcus() = spec.qcus();
    return CreatePartition(std::move(requirements));
  }

  // Sends only wishes (size, routings, sync type) and names no QCUs, which leaves the placement to
  // the controller. The texts are parsed before the request is built, so a misspelt value fails
  // without a creation call.
  Result<void> CreateAutoSelected() const {
    const Result<RequestedRoutings> routings = SizeAndRoutings();
    if (!routings) return Fail(routings.error());
    // Parsed in this mode alone. A creation by index takes the sync type of the chosen option, and
    // --sync-type has no effect there.
    const Result<yorngrpc::SyncType> sync_type = GetSyncTypeFromStr(vars_.sync_type);
    if (!sync_type) return Fail(sync_type.error());

    yorngrpc::PartitionRequirements requirements;
    requirements.set_id(partition_name_);
    // The cast relies on the check in SizeAndRoutings; an unchecked -1 would turn into 4294967295.
    requirements.set_size(static_cast<std::uint32_t>(vars_.size));
    requirements.set_cluster_id(vars_.cluster);
    requirements.set_allocation_id(vars_.allocation);
    requirements.set_qculink_routing_type(routings->qculink);
    requirements.set_gw_routing_type(routings->gateway);
    requirements.set_sync_type(*sync_type);
    requirements.set_num_qculink_segments(vars_.qculink_segments);
    requirements.set_num_kxds(vars_.num_kxds);
    requirements.set_reconfigurable(vars_.reconfigurable);
    requirements.set_num_replicas(vars_.total_num_replicas);
    return CreatePartition(std::move(requirements));
  }

 private:
  struct RequestedRoutings {
    yorngrpc::QcuLinkRoutingType qculink;
    yorngrpc::GatewayRoutingType gateway;
  };

  // The routings of the options, once the size has been checked.
  Result<RequestedRoutings> SizeAndRoutings() const {
    // Checked before the routings, so a missing size is the first thing reported. Listing and
    // creating by index pass through here as well and need --size too.
    if (vars_.size < 0) return Fail(NoPositiveSize());
    const Result<yorngrpc::QcuLinkRoutingType> qculink = GetQcuLinkRoutingTypeFromStr(vars_.routing);
    if (!qculink) return Fail(qculink.error());
    const Result<yorngrpc::GatewayRoutingType> gateway = GetGWRoutingTypeFromStr(vars_.gw_routing);
    if (!gateway) return Fail(gateway.error());
    return RequestedRoutings{*qculink, *gateway};
  }

  // The controller's options of the requested size (every size for size 0).
  Result<PartitionOptions> FindOptions() const {
    // Numbers the options for both the listing and the creation by index. Any change to the filter
    // or the order here changes what an index means to the user.
    const Result<RequestedRoutings> routings = SizeAndRoutings();
    if (!routings) return Fail(routings.error());

    yorngrpc::FindPartitionsRequest request;
    request.set_qculink_routing_type(routings->qculink);
    request.set_gw_routing_type(routings->gateway);
    request.set_partition_size(static_cast<std::uint32_t>(vars_.size));
    request.set_cluster_id(vars_.cluster);
    request.set_all(vars_.all);
    request.set_max_num_options(vars_.max_partition_options);
    request.set_allocation_id(vars_.allocation);
    Result<std::vector<yorngrpc::PartitionSpec>> specs = config_.client->FindPartitions(config_.ctx, request);
    if (!specs) return Fail(specs.error());
    PartitionOptions options;
    for (yorngrpc::PartitionSpec& spec : *specs) {
      // The size is compared again on this side, before numbering, so the indexes have no gaps.
      // With --size 9 and answers of 9, 4 and 9 QCUs, the two that stay get 0 and 1.
      if (vars_.size > 0 && spec.qcus_size() != vars_.size) continue;
      // The number of options kept so far is the next free index, so counting starts at 0.
      options.emplace(static_cast<int>(options.size()), std::move(spec));
    }
    return options;
  }

  // One option can take several rows: the first carries all columns, the others just more QCUs.
  PrettyTable OptionsTable(const PartitionOptions& options) const {
    PrettyTable table;
    table.AddHeader({"Index", "Cluster", "Allocation", "QLDs", "GW Routing", "QLD Routing", "Size", "QCUs"});
    table.AddSeparator();
    // Fetched once, ahead of the loop, so that a long listing does not ask the controller again
    // for each option.
    const std::vector<yorngrpc::Cluster> clusters = ListClustersForQcuCells(config_);
    for (const auto& [index, spec] : options) {
      const std::vector<std::string> cells = QcuCells(clusters, spec, QcuPlace::kWithDomain);
      // An option without QCUs yields no cells, and front() on an empty vector is undefined, hence
      // the empty text.
      table.AddRow(Row{std::to_string(index), spec.cluster_id(), spec.allocation_id(),
                       std::to_string(spec.num_qculink_segments()),
                       std::string(GetGWRoutingTypeStr(spec.gw_routing_type())),
                       std::string(GetQcuLinkRoutingTypeStr(spec.qculink_routing_type())),
                       std::to_string(spec.qcus_size()), cells.empty() ? "" : cells.front()});
      // Starts at 1 because the first cell is already in the row above. The seven empty texts keep
      // the QCUs in the eighth column.
      for (std::size_t row = 1; row < cells.size(); ++row) table.AddRow(Row{"", "", "", "", "", "", "", cells[row]});
    }
    table.AddSeparator();
    return table;
  }

  // The common end of both creating modes. The order matters: the name is checked before the call,
  // files are written after the partition is active, and the success line comes last.
  Result<void> CreatePartition(yorngrpc::PartitionRequirements requirements) const {
    yorngrpc::CreatePartitionRequest request;
    *request.mutable_requirements() = std::move(requirements);
    request.set_disable_auto_reset(vars_.no_auto_reset);
    request.set_qcuof_server_version(vars_.qcuof_server_version);
    request.set_relocatable(vars_.relocatable);
    const std::string& name = partition_name_;
    // Catches a name made of blanks, which passes the argument check of RunCreatePartition.
    // Trimming serves this test alone; the name is sent as it was typed.
    if (TrimWhiteSpace(name).empty()) return Fail(Error("partition name must be provided as argument"));
    // A refused creation returns at once, without the removal that follows a failed wait.
    if (const auto created = config_.client->CreatePartition(config_.ctx, request); !created) {
      return Fail(created.error());
    }
    // A relocatable run gets this far with the switch still on after a mere warning, so both
    // conditions are needed.
    const bool write_files = !vars_.relocatable && vars_.qcuof_config_enable;

    // With --async the run ends once the controller has accepted the request. The files are
    // written inside this block, so such a run writes none.
    if (!vars_.async) {
      if (const Result<void> waited = WaitForPartition(config_, name, yorngrpc::PS_ACTIVE, vars_.max_wait_time);
          !waited) {
        // Give the controller's resources back; the creation's failure is
        // what the user needs to see. The run's deadline may be what ended
        // the wait, so the removal gets one of its own to reach the server.
        const Context removal = Context::Background().WithTimeout(kDefaultCallTimeout);
        (void)config_.client->RemovePartition(removal, name, true);
        (void)WaitForPartition(config_, name, yorngrpc::PS_REMOVED, vars_.max_wait_time);
        return waited;
      }
      if (write_files) {
        // The partition is already active here, so trouble with the files becomes a warning and
        // the run still succeeds. The warning is printed in quiet mode too.
        if (const Result<void> written = WriteQcuofFiles(); !written) {
          config_.Out() << FormatCliWarning(kCreatePartition, name,
                                            "{}. Use 'get partition {} --qcuof-configs' to get the QCUoF config",
                                            written.error().message(), name)
                        << ".\n";
        }
      }
    }
    if (!config_.quiet_mode) config_.Out() << FormatCliSuccess(kCreatePartition, name) << ".\n";
    return {};
  }

  // Fetches, opens the folder and writes, giving each step its own words, so the caller's warning
  // shows which one failed.
  Result<void> WriteQcuofFiles() const {
    yorngrpc::GetPartitionQcuofConfigRequest request;
    request.set_partition_id(partition_name_);
    const Result<std::optional<yorngrpc::PartitionConfig>> configuration =
        config_.client->GetPartitionQcuofConfig(config_.ctx, request);
    if (!configuration) {
      return Fail(Error(fmt::format("error fetching QCUoF configuration: {}", configuration.error().message())));
    }
    const Result<QcuofWriter> writer = NewQcuofWriter(vars_.qcuof_config_location);
    if (!writer) return Fail(Error(fmt::format("QCUoF writer not available: {}", writer.error().message())));
    // The optional is passed on as a whole; what to do when it holds no configuration is left to
    // the writer.
    if (const Result<void> written = writer->WriteConfig(partition_name_, *configuration); !written) {
      return Fail(Error(fmt::format("error writing QCUoF configuration: {}", written.error().message())));
    }
    return {};
  }

  CmdConfigs& config_;
  const CreatePartitionOptions& vars_;
  const std::string partition_name_;
};

CreatePartitionMode ModeOf(const CreatePartitionOptions& vars) {
  if (vars.options) return CreatePartitionMode::kListOptions;
  if (vars.index == -1) return CreatePartitionMode::kAutoSelect;
  return CreatePartitionMode::kCreateByIndex;
}

Result<void> RunCreatePartition(CmdConfigs& config, const CreatePartitionOptions& vars, Command::Args args) {
  // Having --qcuof-config-enable on the command line makes this a contradiction and an error. A
  // value from the default or the settings is no direct wish, so the run warns and goes on without
  // files.
  if (vars.relocatable && vars.qcuof_config_enable) {
    if (vars.qcuof_config_enable_option->changed()) {
      return Fail(FormatCliErrorText(kCreatePartition, "", kRelocatableWithFiles));
    }
    config.Out() << FormatCliWarningText(kCreatePartition, "", kRelocatableWithFiles) << ".\n";
  }
  const CreatePartitionMode mode = ModeOf(vars);
  std::string partition_name;
  // A listing needs no name and leaves it empty, which also makes its error messages read "create
  // partition: failed" without parentheses.
  if (mode != CreatePartitionMode::kListOptions) {
    if (args.empty()) {
      return Fail(FormatCliErrorText(kCreatePartition, "",
                                     "partition name must be provided. Use \"--help\" to get the command syntax"));
    }
    partition_name = args.front();
  }
  const CreatePartitionRun run(config, vars, partition_name);
  // Called on the spot, so that failures of all three modes are formatted in one place.
  // kAutoSelect leaves the switch for the return below it, which gives the lambda a result on
  // every path.
  Result<void> ran = [&] {
    switch (mode) {
      case CreatePartitionMode::kListOptions:
        return run.ListOptions();
      case CreatePartitionMode::kCreateByIndex:
        return run.CreateByIndex();
      case CreatePartitionMode::kAutoSelect:
        break;
    }
    return run.CreateAutoSelected();
  }();
  if (!ran) return Fail(FormatCliError(kCreatePartition, partition_name, ran.error()));
  return {};
}

}  // namespace

std::unique_ptr<Command> NewCreatePartitionCommand(CmdConfigs& config, SettingBindings& bindings) {
  // Shared with the action, because the options registered below write through raw pointers into
  // this object long after this function has returned. The configuration is captured by reference
  // and must outlive the command.
  auto vars = std::make_shared<CreatePartitionOptions>();
  auto command = std::make_unique<Command>("partition PARTITION_NAME");
  command->SetShort("Create a partition")
      .SetLong("Add/create a partition on the QAVO Controller.")
      .SetArgumentCompletion(NoCompletions())
      .SetAction([&config, vars](Command&, Command::Args args) { return RunCreatePartition(config, *vars, args); });

  OptionSet& options = command->Options();
  options.AddBool("options", '\0', &vars->options, "Get a list of possible partitions");
  options.AddInt("size", '\0', &vars->size, "Desired size of the new partition");
  options.AddBool("all", '\0', &vars->all, "Show all possible partitions");
  options.AddInt("index", '\0', &vars->index, "Specify index of the partition from the list");
  options.AddText("allocation", '\0', &vars->allocation, "Specify an allocation ID")
      .SetCompletion(ListAllocationCompletions(config, false));
  options.AddText("cluster", '\0', &vars->cluster, "Specify a cluster ID")
      .Deprecate("please specify --allocation instead");
  options
      .AddText("routing", '\0', &vars->routing,
               "Specify a routing type: \"\"(default, most suitable determined), \"dnc\", \"swnc\", \"ringswnc\", "
               "\"btnc\"")
      .SetCompletion(ListQcuLinkDomainRoutingCompletions());
  options.Add(UnsignedOption("num-kxds", '\0', &vars->num_kxds, "Specify the number of KXDs in the partition"));
  // Writes to the same variable as --num-kxds, so the old name needs no handling anywhere else.
  options.Add(UnsignedOption("kxds", '\0', &vars->num_kxds, "Specify the number of KXDs in the partition"))
      .Hide()
      .Deprecate("and will be removed soon. Use '--num-kxds' instead");
  options.Add(UnsignedOption("total-num-replicas", '\0', &vars->total_num_replicas,
                             "Specify the total number of replicas across all KXDs. (default: 1 replica per KXD)"));
  options
      .Add(UnsignedOption("kxd-sync-replicas", '\0', &vars->total_num_replicas,
                          "Specify intra-KXD sync by giving number of replicas"))
      .Hide()
      .Deprecate("and will be removed soon. Use '--total-num-replicas' instead");
  options.AddText("gw-routing", '\0', &vars->gw_routing, "Specify a gateway routing type").Hide();
  const Option& enable =
      options.AddBool("qcuof-config-enable", '\0', &vars->qcuof_config_enable, "Enable writing QCUoF config files");
  // The address is kept while more options are added below, so it relies on the option set not
  // moving its entries.
  vars->qcuof_config_enable_option = &enable;
  // Binding lets the environment or the configuration file supply the value. Such a value does not
  // count as changed on the command line, which the relocatable check depends on.
  bindings.Bind(enable, &vars->qcuof_config_enable);
  bindings.Bind(options.AddText("qcuof-config-location", 's', &vars->qcuof_config_location,
                                "Directory to write QCUoF config files"),
                &vars->qcuof_config_location);
  options.AddBool("qcuof-config-ports", '\0', &vars->qcuof_config_ports,
                  "Enable support for QCUoF with non-default ports");
  options.AddBool("qcuof-config-attrs", '\0', &vars->qcuof_config_attrs,
                  "Enable support for QCUoF with attributes (Larchen >= 1.0.143)");
  options.AddBool("reconfigurable", '\0', &vars->reconfigurable,
                  "Enables reconfiguration for fabric multi-QCU partitions.");
  options.Add(UnsignedOption("qculink-segments", '\0', &vars->qculink_segments,
                             "Specify number of QCU-Link Segments for the partition"));
  options
      .AddText("sync-type", '\0', &vars->sync_type,
               "Sync type for the partition: \"kep-native-default\"(default), \"y2-compatible\"(default if "
               "--reconfigurable is set), \"independent-rails\", \"kep-native-repgraph\"")
      .SetCompletion(ListSyncTypeCompletions());
  options.AddBool("async", '\0', &vars->async, "Enables asynchronous partition creation").Hide();
  options.AddBool("no-auto-reset", '\0', &vars->no_auto_reset, "Disable auto-reset feature for the partition").Hide();
  options.AddBool("relocatable", '\0', &vars->relocatable, "Enable relocatable flag for the partition");
  options.Add(
      UnsignedOption("max-partition-options", '\0', &vars->max_partition_options,
                     "Specify the number of partition options to be returned. Used in conjunction with '--options'."));
  options.Add(MaxWaitTimeOption(&vars->max_wait_time));
  options.AddText("qcuof-server-version", '\0', &vars->qcuof_server_version, "Specify the QCUoF server version").Hide();
  return command;
}

}  // namespace qavo::cli
