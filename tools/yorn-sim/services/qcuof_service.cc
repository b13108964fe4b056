/*
 * Serves the calls that set, clear and report the service state kept in each QCU of one simulated
 * machine. Every handler passes a lambda to Serve, and the lambda takes the fleet lock before it
 * touches the machine. The two calls that write first check all hardware ids of the request and
 * only then change anything, so a request that names an unknown QCU leaves the machine as it was.
 * GetStatus reads back the optional state that the other two set and reset.
 */
#include "yorn-sim/services/qcuof_service.h"

#include <fmt/format.h>

namespace qavo::yornsim {
namespace {

// Works for any map keyed by hardware id, since the mapped value is not looked at. It stops at the
// first unknown id, and as a protobuf map has no fixed order, which of several unknown ids is
// reported can vary. An empty map passes. The caller must hold the fleet lock and keep it until it
// has used the result.
template <typename Map>
Result<void> CheckQcusExist(MachineState& machine, const Map& by_hw_id) {
  for (const auto& [hw_id, value] : by_hw_id) {
    if (machine.FindQcu(hw_id) == nullptr) {
      return Fail(CallError(grpc::NOT_FOUND, fmt::format("no QCU with hardware id {}", hw_id)));
    }
  }
  return {};
}

}  // namespace

grpc::ServerUnaryReactor* QcuofServiceImpl::Configure(grpc::CallbackServerContext*,
                                                      const yorngrpc::ServiceConfigureRequest* request,
                                                      yorngrpc::ServiceConfigureReply* reply) {
  return Serve("ServiceService/Configure", request, reply,
               [this](const yorngrpc::ServiceConfigureRequest& in, auto&) -> Result<void> {
                 // The lock lives until the lambda returns, so the check and the writes below see
                 // the same machine.
                 auto fleet = Lock();
                 MachineState& machine = fleet.machine(machine_index());
                 // With configs for ids 1 and 9 on a machine that has no 9, this returns NOT_FOUND
                 // and QCU 1 keeps its old config and state.
                 if (auto found = CheckQcusExist(machine, in.configs()); !found) return found;
                 for (const auto& [hw_id, config] : in.configs()) {
                   // The pointer cannot be null, because the check above found this id under the
                   // same lock.
                   QcuState& qcu = *machine.FindQcu(hw_id);
                   // Configuring again replaces the earlier config.
                   qcu.service_config = config;
                   qcu.service_state = yorngrpc::ServiceStatusReply::STATE_READY;
                 }
                 return {};
               });
}

grpc::ServerUnaryReactor* QcuofServiceImpl::Teardown(grpc::CallbackServerContext*,
                                                     const yorngrpc::ServiceTeardownRequest* request,
                                                     yorngrpc::ServiceTeardownReply* reply) {
  return Serve("ServiceService/Teardown", request, reply,
               [this](const yorngrpc::ServiceTeardownRequest& in, auto&) -> Result<void> {
                 auto fleet = Lock();
                 MachineState& machine = fleet.machine(machine_index());
                 // Ids mapped to false are checked too, so an unknown id fails the call even when
                 // it is not selected.
                 if (auto found = CheckQcusExist(machine, in.qcus()); !found) return found;
                 for (const auto& [hw_id, selected] : in.qcus()) {
                   // For {1: true, 2: false} only QCU 1 loses its state. The stored service_config
                   // stays, and resetting a state that is already absent changes nothing, so a
                   // repeated teardown succeeds.
                   if (selected) machine.FindQcu(hw_id)->service_state.reset();
                 }
                 return {};
               });
}

grpc::ServerUnaryReactor* QcuofServiceImpl::GetStatus(grpc::CallbackServerContext*,
                                                      const yorngrpc::ServiceStatusRequest* request,
                                                      yorngrpc::ServiceStatusReply* reply) {
  return Serve("ServiceService/GetStatus", request, reply, [this](const auto&, yorngrpc::ServiceStatusReply& out) {
    auto fleet = Lock();
    MachineState& machine = fleet.machine(machine_index());
    // The state comes from machine.qcus and the hardware id from machine.spec.qcus at the same
    // index, so the two vectors must keep the same order and length.
    for (size_t i = 0; i < machine.qcus.size(); ++i) {
      const std::optional<int>& state = machine.qcus[i].service_state;
      // This tests whether a state is present, not its value, so a state with the numeric value 0
      // is still reported.
      if (state) {
        (*out.mutable_service_statuses())[machine.spec.qcus[i].hw_id] =
            static_cast<yorngrpc::ServiceStatusReply::Status>(*state);
      }
    }
    return grpc::Status::OK;
  });
}

}  // namespace qavo::yornsim
