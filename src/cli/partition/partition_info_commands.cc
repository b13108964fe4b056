// list partitions and get partition: the caller's partitions as a table or
// JSON, and one partition's definition and status, or its QCUoF
// configuration.
#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/text/json_writer.h"
#include "base/text/quote.h"
#include "cli/completion/completion_providers.h"
#include "cli/output/cli_messages.h"
#include "cli/output/json_output.h"
#include "cli/output/pretty_table.h"
#include "cli/output/reply_json_output.h"
#include "cli/partition/partition_commands.h"
#include "cli/partition/partition_name_command.h"
#include "cli/partition/partition_names.h"
#include "cli/partition/partition_qcu_cells.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "schema/plain_json.h"

namespace qavo::cli {

namespace {

// Answers two read-only queries about partitions, with the builder functions at the end wiring
// each to its options. Listing makes one controller call and prints either JSON or a table.
// Getting a single partition branches early: the QCUoF route fetches only configurations, while
// the default route finds the partition in a full listing, then asks for its status, and joins the
// two replies for JSON or table output. Failures travel back as formatted error results, so a
// lookup that misses stops before the status request is sent.
constexpr std::string_view kListPartitions = "list partitions";
constexpr std::string_view kGetPartition = "get partition";

struct ListPartitionOptions {
  std::string allocation;
};

// A negative kxd means no KXD was selected, which keeps 0 usable as a real ID. The value is read
// only when qcuof_configs is set; without that flag it has no effect.
struct GetPartitionOptions {
  bool qcuof_configs = false;
  int kxd = -1;
};

// The cell order must match the header list in ListPartitions, since nothing ties a value to its
// column except position. The state here comes from the partition record itself, whereas
// PartitionTable reads it from the separate status reply.
Row getPartitionColumns(const yorngrpc::Partition& partition) {
  const yorngrpc::PartitionSpec& spec = partition.spec();
  return Row{spec.cluster_id(),
             spec.allocation_id(),
             partition.id(),
             std::to_string(spec.num_qculink_segments()),
             std::string(GetGWRoutingTypeStr(spec.gw_routing_type())),
             std::string(GetQcuLinkRoutingTypeStr(spec.qculink_routing_type())),
             std::to_string(spec.qcus_size()),
             std::to_string(spec.num_kxds()),
             std::string(GetPartitionReadyStateStr(partition.ready_state()))};
}

Result<void> ListPartitions(CmdConfigs& config, const ListPartitionOptions& vars) {
  // The lambda runs at once so that one const-free result covers both calls. An admin who names no
  // allocation gets the unrestricted call; every other case, including an admin with an
  // allocation, sends a request carrying the allocation text, which may be empty.
  Result<std::vector<yorngrpc::Partition>> partitions = [&] {
    if (config.IsAdmin() && vars.allocation.empty()) return config.client->ListAllPartitions(config.ctx);
    yorngrpc::ListPartitionsRequest request;
    request.set_allocation_id(vars.allocation);
    return config.client->ListPartitions(config.ctx, request);
  }();
  if (!partitions) return Fail(FormatCliError(kListPartitions, "", partitions.error()));

  // JSON is handled before the empty check, so an empty listing still prints a reply in JSON mode,
  // while table mode turns the same listing into an error. Moving the elements out is fine because
  // the function returns straight afterwards.
  if (config.show_json) {
    yorngrpc::ListPartitionsReply reply;
    for (yorngrpc::Partition& partition : *partitions) *reply.add_partitions() = std::move(partition);
    return PrintReplyJson(config, kListPartitions, reply);
  }
  if (partitions->empty()) {
    return Fail(FormatCliErrorText(
        kListPartitions, "", "No partition has been added yet! Use \"create partition\" command to add partitions"));
  }
  PrettyTable table;
  table.AddHeader({"Cluster", "Allocation", "Partition", "QLDs", "GW Routing", "QLD Routing", "Size", "KXDs", "State"});
  table.AddSeparator();
  for (const yorngrpc::Partition& partition : *partitions) table.AddRow(getPartitionColumns(partition));
  table.AddSeparator();
  table.Fprint(config.Out());
  return {};
}

// `time` in the local zone: date, time of day with up to nine fractional
// digits (trailing zeros dropped), numeric zone offset and zone name.
std::string LocalTimeText(const google::protobuf::Timestamp& time) {
  const time_t seconds = static_cast<time_t>(time.seconds());
  struct tm local{};
  ::localtime_r(&seconds, &local);
  char date[64];
  ::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::string fraction;
  // Zero is skipped because stripping its nine zeros would leave a lone dot. Padding to nine
  // digits keeps the place value: 120000000 gives ".120000000" and then ".12", while 5000 gives
  // ".000005000" and then ".000005". The loop must stop, since a nonzero value has a nonzero
  // digit.
  if (time.nanos() != 0) {
    fraction = fmt::format(".{:09}", time.nanos());
    while (fraction.back() == '0') fraction.pop_back();
  }
  char zone[64];
  ::strftime(zone, sizeof zone, "%z %Z", &local);
  return fmt::format("{}{} {}", date, fraction, zone);
}

// Prints every KXD configuration under its own heading, or just one as bare JSON when an ID was
// chosen. It neither consults the partition listing nor looks at show_json.
Result<void> WriteQcuofConfigs(CmdConfigs& config, const GetPartitionOptions& vars, const std::string& name) {
  yorngrpc::GetPartitionQcuofConfigRequest request;
  request.set_partition_id(name);
  // The wrapper message is created only for a chosen ID, so its presence distinguishes a request
  // for KXD 0 from a request for all. The sign check also has to precede the unsigned cast, which
  // would turn -1 into 4294967295.
  if (vars.kxd >= 0) request.mutable_kxd_id()->set_id(static_cast<std::uint32_t>(vars.kxd));
  const Result<std::optional<yorngrpc::PartitionConfig>> configuration =
      config.client->GetPartitionQcuofConfig(config.ctx, request);
  if (!configuration) return Fail(FormatCliError(kGetPartition, name, configuration.error()));
  // A successful reply may hold no configuration. The fallback is an empty message, whose lifetime
  // the const reference extends to the end of the function. With no ID chosen, that prints nothing
  // and succeeds; with an ID it ends in the invalid KXD error below.
  const yorngrpc::PartitionConfig& kxds = configuration->value_or(yorngrpc::PartitionConfig());
  if (vars.kxd < 0) {
    // The number in the heading is the entry's position in the reply, counted from 0. Entries are
    // printed as they are converted, so an error on the third leaves the first two already on the
    // output.
    for (int index = 0; index < kxds.kxd_configs_size(); ++index) {
      const Result<std::string> json = ToJSON(kxds.kxd_configs(index));
      if (!json) return Fail(FormatCliError(kGetPartition, name, json.error()));
      config.Out() << fmt::format("Kxd Config id: {}\n{}\n", index, *json);
    }
    return {};
  }
  if (kxds.kxd_configs_size() != 1) return Fail(FormatCliErrorf(kGetPartition, name, "invalid KXD ID {}", vars.kxd));
  const Result<std::string> json = ToJSON(kxds.kxd_configs(0));
  if (!json) return Fail(FormatCliError(kGetPartition, name, json.error()));
  config.Out() << *json;
  return {};
}

void WritePartitionJson(CmdConfigs& config, const yorngrpc::Partition& partition,
                        const yorngrpc::PartitionStatus& status) {
  JsonWriter writer = JsonWriter::Indented(std::string(kRecordIndent));
  writer.BeginObject();
  writer.Key("partition");
  Result<void> written = WritePlainJson(writer, partition);
  // The status is attempted only if the partition was written. The object is closed either way,
  // but after a failure the buffered text is dropped, so standard output never receives half a
  // document.
  if (written) {
    writer.Key("status");
    written = WritePlainJson(writer, status);
  }
  writer.EndObject();
  if (!written) {
    config.Err() << fmt::format("unable to marshal protobuf message to json: {}\n", written.error().message());
    return;
  }
  config.Out() << std::move(writer).Take();
}

PrettyTable PartitionTable(CmdConfigs& config, const std::string& name, const yorngrpc::Partition& partition,
                           const yorngrpc::GetPartitionStatusReply& reply) {
  const yorngrpc::PartitionSpec& spec = partition.spec();
  const bool has_status = reply.has_status();
  // For an absent status, protobuf returns a default instance, so the reads below stay valid. The
  // has_status flag is what separates a real zero from a missing value in the auto-reset rows.
  const yorngrpc::PartitionStatus& status = reply.status();
  const auto when_status = [&](std::string text) { return has_status ? std::move(text) : std::string("N/A"); };
  std::string last_reset = "N/A";
  // A time is shown only when a status exists, its retry count is nonzero and the timestamp is
  // set. A count of 0 therefore gives "N/A" even if a timestamp came along.
  if (has_status && status.auto_reset_retry_count() != 0 && status.has_last_auto_reset_time()) {
    last_reset = LocalTimeText(status.last_auto_reset_time());
  }

  PrettyTable table;
  table.AddSeparator();
  table.AddRow({"Partition", name});
  table.AddRow({"Cluster", spec.cluster_id()});
  table.AddRow({"Allocation", spec.allocation_id()});
  table.AddRow({"GW-Link Routing", std::string(GetGWRoutingTypeStr(spec.gw_routing_type()))});
  table.AddRow({"QCU-Link Routing", std::string(GetQcuLinkRoutingTypeStr(spec.qculink_routing_type()))});
  table.AddRow({"Number of QLDs", std::to_string(spec.num_qculink_segments())});
  table.AddRow({"Number of QCUs", std::to_string(spec.qcus_size())});
  table.AddRow({"Number of KXDs", std::to_string(spec.num_kxds())});
  table.AddRow({"Reconfigurable", spec.reconfigurable() ? "true" : "false"});
  table.AddRow({"State", std::string(GetPartitionReadyStateStr(status.ready_state()))});
  table.AddRow({"QCUoF Server version", partition.qcuof_server_version()});
  table.AddRow({"Provisioning State", std::string(GetPartitionOperationStateStr(status.operation_state()))});
  table.AddRow({"Sync Type", std::string(GetSyncTypeStr(spec.sync_type()))});
  table.AddRow({"Number of Replicas", fmt::format("Replicas={}", spec.num_replicas())});
  // Only the final entry of the error list is shown; with three errors that is index 2. The empty
  // test guards the index, which would otherwise be -1.
  table.AddRow({"Last Error", status.errors().empty() ? "N/A" : status.errors(status.errors_size() - 1)});
  table.AddRow({"Max Auto-Reset Retries", when_status(std::to_string(status.max_auto_reset_retries()))});
  table.AddRow({"Current Auto-Reset Count", when_status(std::to_string(status.auto_reset_retry_count()))});
  table.AddRow({"Last Auto-Reset Time", last_reset});
  const std::vector<std::string> cells = QcuCells(ListClustersForQcuCells(config), spec, QcuPlace::kTopologyOnly);
  // Only the first cell carries the label, so three cells give rows labelled "QCUs", "" and "",
  // reading as one block.
  for (std::size_t row = 0; row < cells.size(); ++row) table.AddRow({row == 0 ? "QCUs" : "", cells[row]});
  table.AddSeparator();
  return table;
}

Result<void> GetPartition(CmdConfigs& config, const GetPartitionOptions& vars, Command::Args args) {
  if (args.size() != 1) {
    return Fail(
        FormatCliErrorText(kGetPartition, "", "exactly one partition name should be provided on the command line"));
  }
  const std::string& name = args.front();
  // This branch comes before the listing, so an unknown name is not caught by the lookup here and
  // is left to the configuration call.
  if (vars.qcuof_configs) return WriteQcuofConfigs(config, vars, name);

  const Result<std::vector<yorngrpc::Partition>> partitions =
      config.client->ListPartitions(config.ctx, yorngrpc::ListPartitionsRequest());
  if (!partitions) return Fail(FormatCliError(kGetPartition, name, partitions.error()));
  // The match is on the exact id. The request above names no allocation, and admins go through
  // this same call rather than the ListAllPartitions path of the list command.
  const auto partition = std::ranges::find(*partitions, name, &yorngrpc::Partition::id);
  if (partition == partitions->end()) {
    return Fail(FormatCliErrorf(kGetPartition, name, "no partition with name {} found", Quote(name)));
  }
  yorngrpc::GetPartitionStatusRequest request;
  request.set_partition_id(name);
  const Result<yorngrpc::GetPartitionStatusReply> reply = config.client->GetPartitionStatus(config.ctx, request);
  if (!reply) return Fail(FormatCliError(kGetPartition, name, reply.error()));

  // Passing status() directly means that an absent status is written as a default message, where
  // the table would show "N/A" in its auto-reset rows.
  if (config.show_json) {
    WritePartitionJson(config, *partition, reply->status());
    return {};
  }
  PartitionTable(config, name, *partition, *reply).Fprint(config.Out());
  return {};
}

}  // namespace

std::unique_ptr<Command> NewListPartitionCommand(CmdConfigs& config) {
  // The option receives a raw pointer into this object, and the action's captured shared_ptr keeps
  // it alive after the builder returns. The config is captured by reference, so it must outlive
  // the command.
  auto vars = std::make_shared<ListPartitionOptions>();
  auto command = std::make_unique<Command>("partition");
  command->SetShort("List partitions on a cluster")
      .SetLong("List configured partitions on the QAVO Controller.")
      .SetAliases({"partitions"})
      .SetArgumentCompletion(NoCompletions())
      .SetAction([&config, vars](Command&, Command::Args) { return ListPartitions(config, *vars); });
  command->Options().AddText("allocation", '\0', &vars->allocation, "Specify an allocation ID");
  return command;
}

std::unique_ptr<Command> NewGetPartitionCommand(CmdConfigs& config) {
  // Shared between the options, which write through raw pointers at parse time, and the action,
  // which reads the result when it runs.
  auto vars = std::make_shared<GetPartitionOptions>();
  auto command = NewNamedPartitionCommand(
      config, "Get info for a partition", "Get information for an existing partition on the QAVO Controller.",
      [&config, vars](Command&, Command::Args args) { return GetPartition(config, *vars, args); });
  command->Options().AddBool("qcuof-configs", '\0', &vars->qcuof_configs, "Returns only QCUoF configurations");
  command->Options().AddInt("kxd", '\0', &vars->kxd, "KXD ID for the QCUoF configuration");
  return command;
}

}  // namespace qavo::cli
