/*
 * Answers read-only queries about one simulated machine from the fleet model. The two interface
 * calls copy fields out of the NIC specs, while GetPortStatus builds its text from the fleet's
 * cabling, subject to the machine's port_status mode. Each handler holds the fleet lock while it
 * fills the reply, because it reads the model by reference. Nothing in the model is changed, so
 * the calls can come in any order.
 */
#include "yorn-sim/services/status_service.h"

#include <fmt/format.h>

#include "yorn-sim/model/cable_data.h"

namespace qavo::yornsim {

grpc::ServerUnaryReactor* StatusServiceImpl::GetNetInterfaceStatus(grpc::CallbackServerContext*,
                                                                   const yorngrpc::NetInterfaceStatusRequest* request,
                                                                   yorngrpc::NetInterfaceStatusReply* reply) {
  return Serve("StatusService/GetNetInterfaceStatus", request, reply, [this](const auto&, auto& out) {
    // The loop below refers to the specs in place, so the lock has to outlast it.
    auto fleet = Lock();
    for (const NicSpec& nic : fleet.machine(machine_index()).spec.nics) {
      yorngrpc::NetworkInterfaceDescription& entry = *out.add_network_interfaces();
      entry.set_id(nic.id);
      entry.set_name(nic.name);
      entry.set_type(nic.type);
      entry.set_address(nic.address);
      entry.set_speed(nic.speed);
      entry.set_driver(nic.driver);
      entry.set_version(nic.version);
      entry.set_businfo(nic.businfo);
      // Copies the address as raw bytes, one char per element, and not as hex text with colons.
      // Building from an iterator pair also keeps zero bytes, where a C string would end at the
      // first one.
      entry.set_mac_address(std::string(nic.mac.begin(), nic.mac.end()));
      entry.set_is_active(nic.active);
      entry.set_is_rnic(nic.rdma);
    }
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* StatusServiceImpl::GetPfcNetInterfaceStatus(
    grpc::CallbackServerContext*, const yorngrpc::PfcNetInterfaceStatusRequest* request,
    yorngrpc::PfcNetInterfaceStatusReply* reply) {
  return Serve("StatusService/GetPfcNetInterfaceStatus", request, reply, [this](const auto&, auto& out) {
    auto fleet = Lock();
    for (const NicSpec& nic : fleet.machine(machine_index()).spec.nics) {
      // A NIC without pfc_classes is left out of the reply, but one whose list is present and
      // empty is still listed, with no classes.
      if (!nic.pfc_classes) continue;
      yorngrpc::PfcNetInterfaceDescription& entry = *out.add_pfc_network_interfaces();
      entry.set_nic_name(nic.name);
      entry.mutable_pfc_capable_traffic_classes()->Add(nic.pfc_classes->begin(), nic.pfc_classes->end());
    }
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* StatusServiceImpl::GetPortStatus(grpc::CallbackServerContext*,
                                                           const yorngrpc::PortStatusRequest* request,
                                                           yorngrpc::PortStatusReply* reply) {
  return Serve("StatusService/GetPortStatus", request, reply,
               [this](const yorngrpc::PortStatusRequest& in, yorngrpc::PortStatusReply& out) -> Result<void> {
                 // Held as an int so that a number outside the known enum values can be compared
                 // and printed in the error.
                 int type = in.request_type();
                 // The type is checked before the lock and before the port mode, so an unknown
                 // type is an error even on a machine whose mode is kEmpty.
                 if (type != yorngrpc::PORTS_BY_JSON && type != yorngrpc::PORTS_BY_FILES) {
                   return Fail(CallError(grpc::INVALID_ARGUMENT, fmt::format("unknown port request type {}", type)));
                 }
                 auto fleet = Lock();
                 const MachineState& machine = fleet.machine(machine_index());
                 // Succeeds with no ports at all, for both request types.
                 if (machine.port_status == PortStatusMode::kEmpty) return {};
                 if (type == yorngrpc::PORTS_BY_FILES) {
                   // Cages are numbered from 1 to kCages inclusive, and the same number serves as
                   // the port id, so the reply has exactly kCages ports in ascending order. The
                   // malformed mode is not consulted on this path and affects only the JSON
                   // document.
                   for (int cage = 1; cage <= kCages; ++cage) {
                     yorngrpc::PortStatus& port = *out.add_ports();
                     port.set_port_id(static_cast<yorngrpc::OSFPPort>(cage));
                     port.set_cable_data(CageRecordText(fleet.cabling(), machine_index(), cage));
                   }
                   return {};
                 }
                 // The whole document goes into a single port whose port_id is left unset. In
                 // kMalformed mode the machine's stored text is sent unchanged in place of the
                 // generated document.
                 out.add_ports()->set_cable_data(machine.port_status == PortStatusMode::kMalformed
                                                     ? machine.malformed_cable_data
                                                     : CableDataDocument(fleet.cabling(), machine_index()));
                 return {};
               });
}

}  // namespace qavo::yornsim
