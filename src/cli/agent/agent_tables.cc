/*
 * Turns the controller's agent and attribute messages into text tables, without printing or
 * calling anything itself. The details table is open at the bottom, because the QCU or attribute
 * table printed after it starts with its own separator, whereas the agent listing closes itself.
 * Parts of a message that were not set are either tested for, which drops their rows, or read
 * through protobuf's default values, which gives blanks, zeros and "Down". Only the details table
 * can fail.
 */
#include "cli/agent/agent_tables.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cli/output/human_readable.h"
#include "model/platform.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "schema/enum_text.h"

namespace qavo::cli {

namespace {

void AddLabelRow(PrettyTable& table, std::string label, std::string value) {
  table.AddRow(Row{std::move(label), std::move(value)});
}

// An entry without a status reads as the default message, whose up field is false, and so counts
// as "Down".
std::string UpOrDown(const yorngrpc::AgentStatus& status) { return status.up() ? "Up" : "Down"; }

}  // namespace

std::string ExporterAddress(const std::string& host, std::uint32_t port, const std::string& metrics_path) {
  // Discovered agents are stored under their bare address, IPv6 included.
  const bool bare_ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return fmt::format("http://{}:{}{}", bare_ipv6 ? "[" + host + "]" : host, port, metrics_path);
}

Result<PrettyTable> AgentDetailsTable(const yorngrpc::ListAgentsReply_Entry& entry) {
  PrettyTable table;
  table.AddSeparator();
  const yorngrpc::Agent& agent = entry.agent();
  AddLabelRow(table, "Agent", agent.id());
  // The status row sits inside this block, so a record without a spec shows neither address nor
  // status.
  if (agent.has_spec()) {
    const yorngrpc::AgentSpec& spec = agent.spec();
    AddLabelRow(table, "Host", spec.host());
    AddLabelRow(table, "Port", std::to_string(spec.port()));
    AddLabelRow(table, "Status", UpOrDown(entry.status()));
    if (spec.has_exporter()) {
      AddLabelRow(table, "Exporter",
                  ExporterAddress(spec.host(), spec.exporter().port(), spec.exporter().metrics_path()));
    }
  }
  if (entry.has_info()) {
    const yorngrpc::InfoReply& info = entry.info();
    // A platform without a text fails the whole table, and the rows gathered so far are dropped
    // with it. The caller gets a complete table or an error.
    const Result<Platform> platform = ToPlatform(info.platform());
    if (!platform) return Fail(platform.error());
    AddLabelRow(table, "Platform", std::string(String(*platform)));
    AddLabelRow(table, "Manufacturer", info.manufacturer());
    AddLabelRow(table, "Discovery Mode", EnumText(info.discovery_mode()));
    AddLabelRow(table, "Yorn version", info.yorn_version());
    AddLabelRow(table, "QCU-M SW version", info.qcum_sw_version());
    AddLabelRow(table, "Runtime version", info.host_runtime_version());
    AddLabelRow(table, "Board serial number", info.board_serial_number());
    AddLabelRow(table, "Part number", info.part_number());
    AddLabelRow(table, "Linux kernel", info.linux_kernel_version());
    // The profile is one entry of a free-form attribute map, so its absence is normal and is shown
    // as "unsupported".
    const auto power_profile = info.platform_attributes().find("power_profile");
    AddLabelRow(table, "Power profile",
                power_profile == info.platform_attributes().end() ? "unsupported" : power_profile->second);
    AddLabelRow(table, "GWSW Version", info.gwsw_version().empty() ? "<undetermined>" : info.gwsw_version());
    if (info.has_qcuof()) AddLabelRow(table, "QCUoF server version", info.qcuof().server_version());
    if (info.has_hdf()) {
      AddLabelRow(table, "HDF Version", info.hdf().version());
      AddLabelRow(table, "HDF Hash", info.hdf().hash());
    }
    AddLabelRow(table, "QCU driver version", info.qcu_driver_version());
  }
  // Outside the info block, so that an agent that has reported nothing still gets this row, with a
  // count of 0 from the default message.
  AddLabelRow(table, "Num of QCUs", std::to_string(entry.info().qcus_size()));
  return table;
}

PrettyTable AgentQcusTable(const yorngrpc::ListAgentsReply_Entry& entry) {
  PrettyTable table;
  table.AddSeparator();
  table.AddRow(Row{"QCU", "PCI", "Device", "Firmware", "Architecture", "Num Tiles", "Silicon ID"});
  table.AddSeparator();
  int position = 0;
  for (const yorngrpc::QCUDescription& qcu : entry.info().qcus()) {
    // The first column is the position in the agent's report, and the third is the hardware id:
    // ids 11 and 12 are listed as QCUs 0 and 1.
    table.AddRow(Row{std::to_string(position++), qcu.pci_id(), std::to_string(qcu.qcu_hw_id()), qcu.firmware_version(),
                     fmt::format("{} ({})", qcu.arch_id(), qcu.arch_name()), std::to_string(qcu.num_tiles()),
                     qcu.silicon_id()});
  }
  return table;
}

PrettyTable QcuAttributesTable(const yorngrpc::ListQCUAttributesReply_Entry& entry) {
  PrettyTable table;
  table.AddSeparator();
  table.AddRow(Row{"QCU", "Attribute", "Value"});
  table.AddSeparator();
  // Protobuf maps iterate in no fixed order, so the entries are sorted by number first. The sorted
  // map holds pointers into the given entry, which is why the loop must bind by reference: the
  // address of a copy would dangle.
  const std::map<std::uint32_t, const yorngrpc::ListQCUAttributesReply_Entry_Attributes*> qcus = [&] {
    std::map<std::uint32_t, const yorngrpc::ListQCUAttributesReply_Entry_Attributes*> sorted;
    for (const auto& [qcu, attributes] : entry.qcu_attributes()) sorted.emplace(qcu, &attributes);
    return sorted;
  }();
  bool first_shown = true;
  for (const auto& [qcu, attributes] : qcus) {
    if (attributes->attributes().empty()) continue;
    // The header already ends in a separator, so the first group shown gets none. Skipping empty
    // QCUs before this line keeps them from using up that exception.
    if (!std::exchange(first_shown, false)) table.AddSeparator();
    std::string qcu_cell = std::to_string(qcu);
    for (const std::string& name : Sort(attributes->attributes())) {
      // The exchange hands out the QCU number once and leaves a blank cell for the remaining rows
      // of the group.
      table.AddRow(Row{std::exchange(qcu_cell, ""), name, attributes->attributes().at(name)});
    }
  }
  return table;
}

PrettyTable AgentListTable(const std::vector<yorngrpc::ListAgentsReply_Entry>& entries) {
  PrettyTable table;
  table.AddHeader(Row{"Agent", "Host", "Port", "Status", "Agent Version", "QCUs", "System uptime", "Agent uptime",
                      "Last Error", "Warnings"});
  table.AddSeparator();
  for (const yorngrpc::ListAgentsReply_Entry& entry : entries) {
    const yorngrpc::InfoReply& info = entry.info();
    const auto online = std::ranges::count_if(info.qcus(), &yorngrpc::QCUDescription::online);
    const auto& warnings = entry.status().warnings();
    table.AddRow(Row{entry.agent().id(), entry.agent().spec().host(), std::to_string(entry.agent().spec().port()),
                     UpOrDown(entry.status()), info.yorn_version(), fmt::format("{}/{}", online, info.qcus_size()),
                     HumanReadable(std::chrono::seconds(info.system_uptime())),
                     HumanReadable(std::chrono::seconds(info.agent_uptime())), entry.status().last_error(),
                     warnings.empty() ? "" : warnings[0]});
    for (int i = 1; i < warnings.size(); ++i) {
      // Nine blank cells push the warning into the tenth column, under the "Warnings" header. The
      // number must change together with the columns of the header.
      Row row(9);
      row.push_back(warnings[i]);
      table.AddRow(std::move(row));
    }
  }
  table.AddSeparator();
  return table;
}

}  // namespace qavo::cli
