/*
 * Describes one machine and serves the attributes of its QCUs, both out of the machine's
 * MachineSpec. GetInfo copies the spec into the reply and adds times computed from the host's
 * clocks. GetQcuAttributes filters the stored attributes by type and QCU, and SetQcuAttributes
 * writes into the same maps, so a later read returns what was set. AttributeNameOf links the two
 * sides by turning a protocol type into the key of the map.
 */
#include "yorn-sim/services/info_service.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

namespace qavo::yornsim {
namespace {

// The attribute of each QcuAttributeType value, or nothing for an undeclared
// one.
std::optional<std::string> AttributeNameOf(int type) {
  // Takes a plain int because a request can carry a number the enum does not declare; the default
  // branch lets callers answer INVALID_ARGUMENT.
  switch (type) {
    case yorngrpc::QCU_ERR_THRESHOLD_NUM:
      return "qcu_error_threshold_num";
    case yorngrpc::QCU_ERR_THRESHOLD_SECONDS:
      return "qcu_error_threshold_seconds";
    default:
      return std::nullopt;
  }
}

void Describe(const QcuSpec& qcu, yorngrpc::QCUDescription& out) {
  out.set_qcu_hw_id(qcu.hw_id);
  out.set_pci_id(qcu.pci_id);
  out.set_zrda_id(qcu.zrda_id);
  out.set_firmware_version(qcu.firmware_version);
  out.set_online(qcu.online);
  out.set_arch_name(qcu.arch_name);
  out.set_arch_id(qcu.arch_id);
  out.set_qcu_id_attr(qcu.qcu_id_attr);
  out.set_num_tiles(qcu.num_tiles);
  out.set_silicon_id(qcu.silicon_id);
}

}  // namespace

grpc::ServerUnaryReactor* InfoServiceImpl::GetInfo(grpc::CallbackServerContext*, const yorngrpc::InfoRequest* request,
                                                   yorngrpc::InfoReply* reply) {
  return Serve("InfoService/GetInfo", request, reply, [this](const auto&, yorngrpc::InfoReply& out) {
    // Elapsed time comes from the steady clock, which does not jump when the host's wall clock is
    // adjusted; the reported current time needs the system clock.
    auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - model().started());
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    auto fleet = Lock();
    const MachineSpec& machine = fleet.machine(machine_index()).spec;
    const Versions& versions = machine.versions;
    out.set_yorn_version(versions.yorn);
    out.set_host_runtime_version(versions.host_runtime);
    out.set_manufacturer(machine.manufacturer);
    out.set_platform(static_cast<yorngrpc::Platform>(machine.platform));
    out.set_discovery_mode(static_cast<yorngrpc::DiscoveryMode>(machine.discovery_mode));
    for (const QcuSpec& qcu : machine.qcus) Describe(qcu, *out.add_qcus());
    out.mutable_hdf()->set_version(versions.hdf);
    out.mutable_hdf()->set_hash(versions.hdf_hash);
    out.mutable_qcuof()->set_server_version(versions.qcuof_server);
    out.set_board_serial_number(machine.board_serial_number);
    out.set_part_number(machine.part_number);
    out.set_gwsw_version(versions.gwsw);
    out.set_qcu_driver_version(versions.qcu_driver);
    out.set_linux_kernel_version(versions.linux_kernel);
    out.set_system_uptime(static_cast<uint64_t>(uptime.count()));
    // Both uptimes report the same span, counted from the start of the model.
    out.set_agent_uptime(static_cast<uint64_t>(uptime.count()));
    out.set_qcum_sw_version(versions.qcum_sw);
    out.mutable_platform_attributes()->insert(machine.platform_attributes.begin(), machine.platform_attributes.end());
    // The offset may be negative, and a sum below zero would wrap to a huge number in the unsigned
    // cast. With a clock at 1000 and an offset of -1500, the sum is -500 and 0 is sent.
    out.set_current_time(static_cast<uint64_t>(std::max<int64_t>(0, now.count() + machine.clock_offset_seconds)));
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* InfoServiceImpl::GetQcuAttributes(grpc::CallbackServerContext*,
                                                            const yorngrpc::QcuAttributesRequest* request,
                                                            yorngrpc::QcuAttributesReply* reply) {
  return Serve("InfoService/GetQcuAttributes", request, reply,
               [this](const yorngrpc::QcuAttributesRequest& in, yorngrpc::QcuAttributesReply& out) -> Result<void> {
                 // A set, so a type asked for twice counts once. It stays empty when the request
                 // lists no types, which below means no filter by name.
                 std::set<std::string> names;
                 for (int type : in.types()) {
                   std::optional<std::string> name = AttributeNameOf(type);
                   if (!name)
                     return Fail(CallError(grpc::INVALID_ARGUMENT, fmt::format("unknown attribute type {}", type)));
                   names.insert(*name);
                 }
                 auto fleet = Lock();
                 MachineState& machine = fleet.machine(machine_index());
                 // An empty request list selects all QCUs of the machine. Otherwise each id must
                 // exist, and one unknown id refuses the whole request.
                 std::set<uint32_t> asked(in.qcu_hw_ids().begin(), in.qcu_hw_ids().end());
                 for (uint32_t hw_id : asked) {
                   if (machine.FindQcuSpec(hw_id) == nullptr) {
                     return Fail(CallError(grpc::NOT_FOUND, fmt::format("no QCU with hardware id {}", hw_id)));
                   }
                 }
                 for (const QcuSpec& qcu : machine.spec.qcus) {
                   if (!asked.empty() && !asked.contains(qcu.hw_id)) continue;
                   // The entry is created before the name filter runs, so a selected QCU without a
                   // matching attribute still appears, with an empty map.
                   auto& attributes = *(*out.mutable_qcu_attributes())[qcu.hw_id].mutable_attributes();
                   for (const auto& [name, value] : qcu.attributes) {
                     if (names.empty() || names.contains(name)) attributes[name] = value;
                   }
                 }
                 return {};
               });
}

grpc::ServerUnaryReactor* InfoServiceImpl::SetQcuAttributes(grpc::CallbackServerContext*,
                                                            const yorngrpc::SetQcuAttributesRequest* request,
                                                            yorngrpc::SetQcuAttributesReply* reply) {
  return Serve(
      "InfoService/SetQcuAttributes", request, reply,
      [this](const yorngrpc::SetQcuAttributesRequest& in, auto&) -> Result<void> {
        auto fleet = Lock();
        MachineState& machine = fleet.machine(machine_index());
        // Check every entry before changing anything.
        for (const auto& entry : in.qcu_attributes()) {
          if (!AttributeNameOf(entry.type())) {
            return Fail(CallError(grpc::INVALID_ARGUMENT,
                                  fmt::format("unknown attribute type {}", static_cast<int>(entry.type()))));
          }
          if (machine.FindQcuSpec(entry.qcu_hw_id()) == nullptr) {
            return Fail(CallError(grpc::NOT_FOUND, fmt::format("no QCU with hardware id {}", entry.qcu_hw_id())));
          }
        }
        for (const auto& entry : in.qcu_attributes()) {
          // Neither dereference can fail, since the loop above accepted each type and id under the
          // same lock. Entries are applied in request order: values 5 and then 8 for the same QCU
          // and type leave 8. An attribute the QCU lacks is created.
          machine.FindQcuSpec(entry.qcu_hw_id())->attributes[*AttributeNameOf(entry.type())] = entry.value();
        }
        return {};
      });
}

}  // namespace qavo::yornsim
