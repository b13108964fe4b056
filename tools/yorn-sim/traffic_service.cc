/*
 * Checks traffic commands against the QCUs of one simulated machine and simulates no traffic.
 * Configure, Run, Stop, GwRun and GwStop hand their hardware ids to CheckQcus and leave the reply
 * untouched. GetStatus and GwStatus build their replies from the machine's QCUs and report READY.
 * No handler records a command, so a status call after Run answers the same as one before it.
 * Handlers share only the fleet model, which each reads under Lock().
 */
#include "yorn-sim/traffic_service.h"

#include <fmt/format.h>

namespace qavo::yornsim {
namespace {

// Lets CheckQcus take plain ids and map entries alike. A uint32_t element picks this overload,
// because a non-template wins over an equally good template; another integer type would pick the
// template and fail to compile on `.first`.
uint32_t HwIdOf(uint32_t hw_id) { return hw_id; }

template <typename Pair>
uint32_t HwIdOf(const Pair& entry) {
  return entry.first;
}

}  // namespace

// Stops at the first id without a QCU, so the error names one id even if several are missing: with
// QCUs 1 and 2, the ids {1, 7} fail with "no QCU with hardware id 7". An empty list succeeds.
template <typename HwIds>
Result<void> TrafficServiceImpl::CheckQcus(const HwIds& hw_ids) {
  // Held until return, so the whole list is judged against one state of the machine.
  auto fleet = Lock();
  MachineState& machine = fleet.machine(machine_index());
  for (const auto& entry : hw_ids) {
    uint32_t hw_id = HwIdOf(entry);
    if (machine.FindQcu(hw_id) == nullptr) {
      return Fail(CallError(grpc::NOT_FOUND, fmt::format("no QCU with hardware id {}", hw_id)));
    }
  }
  return {};
}

grpc::ServerUnaryReactor* TrafficServiceImpl::Configure(grpc::CallbackServerContext*,
                                                        const yorngrpc::TrafficConfigureRequest* request,
                                                        yorngrpc::TrafficConfigureReply* reply) {
  // The single id is wrapped in a one-element array because CheckQcus iterates over its argument.
  return Serve("TrafficService/Configure", request, reply,
               [this](const auto& in, auto&) { return CheckQcus(std::array{in.qcu_hw_id()}); });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::Run(grpc::CallbackServerContext*,
                                                  const yorngrpc::TrafficRunRequest* request,
                                                  yorngrpc::TrafficRunReply* reply) {
  return Serve("TrafficService/Run", request, reply,
               [this](const auto& in, auto&) { return CheckQcus(std::array{in.qcu_hw_id()}); });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::Stop(grpc::CallbackServerContext*,
                                                   const yorngrpc::TrafficStopRequest* request,
                                                   yorngrpc::TrafficStopReply* reply) {
  return Serve("TrafficService/Stop", request, reply,
               [this](const auto& in, auto&) { return CheckQcus(std::array{in.qcu_hw_id()}); });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::GetStatus(grpc::CallbackServerContext*,
                                                        const yorngrpc::TrafficStatusRequest* request,
                                                        yorngrpc::TrafficStatusReply* reply) {
  return Serve("TrafficService/GetStatus", request, reply, [this](const auto&, yorngrpc::TrafficStatusReply& out) {
    auto fleet = Lock();
    // The list comes from the machine's spec, not from the request, so a machine without QCUs
    // yields an empty list and still OK.
    for (const QcuSpec& qcu : fleet.machine(machine_index()).spec.qcus) {
      yorngrpc::TrafficStatusReply::Qcu& entry = *out.add_qcus();
      entry.set_qcu_hw_id(qcu.hw_id);
      entry.mutable_status()->set_state(yorngrpc::TrafficQcuStatus::READY);
    }
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::GwRun(grpc::CallbackServerContext*,
                                                    const yorngrpc::GwTrafficRunRequest* request,
                                                    yorngrpc::GwTrafficRunReply* reply) {
  return Serve("TrafficService/GwRun", request, reply,
               [this](const auto& in, auto&) { return CheckQcus(in.cmds()); });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::GwStop(grpc::CallbackServerContext*,
                                                     const yorngrpc::GwTrafficStopRequest* request,
                                                     yorngrpc::GwTrafficStopReply* reply) {
  return Serve("TrafficService/GwStop", request, reply,
               [this](const auto& in, auto&) { return CheckQcus(in.qcus()); });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::GwStatus(grpc::CallbackServerContext*,
                                                       const yorngrpc::GwTrafficStatusRequest* request,
                                                       yorngrpc::GwTrafficStatusReply* reply) {
  return Serve("TrafficService/GwStatus", request, reply,
               [this](const yorngrpc::GwTrafficStatusRequest& in, yorngrpc::GwTrafficStatusReply& out) {
                 // The controller asks for a fixed set of hardware ids that
                 // names a QCU no machine has; the reply leaves such ids out.
                 auto fleet = Lock();
                 MachineState& machine = fleet.machine(machine_index());
                 for (const auto& [hw_id, selected] : in.qcus()) {
                   // Must come before the write below: operator[] on a protobuf map inserts a
                   // missing key, so an unknown id would otherwise appear in the reply.
                   if (machine.FindQcu(hw_id) == nullptr) continue;
                   (*out.mutable_qcu_statuses())[hw_id].set_state(yorngrpc::GwTrafficStatusReply::Status::READY);
                 }
                 return grpc::Status::OK;
               });
}

}  // namespace qavo::yornsim
