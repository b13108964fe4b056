/*
 * Starts, stops and reports simulated traffic on the QCUs of one machine, in two independent sets
 * of state: traffic for the plain calls and gw_traffic for the Gw calls. No traffic runs here; the
 * commands only store flags and time points, and the status calls pass the current time to the
 * traffic model, which works out the figures. The commands look up their QCUs through FindQcus
 * under the fleet lock before they write, so an unknown id fails the call with nothing changed.
 */
#include "yorn-sim/services/traffic_service.h"

#include <fmt/format.h>

#include "yorn-sim/model/traffic_model.h"

namespace qavo::yornsim {
namespace {

// Together with the template below, this lets FindQcus walk both lists of plain ids and maps keyed
// by id. For a uint32_t argument both overloads match equally well, and the compiler then prefers
// this one because it is not a template.
uint32_t HwIdOf(uint32_t hw_id) { return hw_id; }

template <typename Pair>
uint32_t HwIdOf(const Pair& entry) {
  return entry.first;
}

// Any mode other than RUN counts as kConfigure, including a value this code does not know.
GwTrafficPhase PhaseOf(const yorngrpc::GwTrafficRunRequest::Opts& options) {
  return options.mode() == yorngrpc::GwTrafficRunRequest::Opts::RUN ? GwTrafficPhase::kRun : GwTrafficPhase::kConfigure;
}

}  // namespace

// Returns the QCUs in the order the ids are walked, or NOT_FOUND for the first unknown id. No ids
// give an empty vector, and a repeated id gives the same pointer twice. The pointers lead into the
// model that the caller's Access opens, so they must not be used after that lock is released.
template <typename HwIds>
Result<std::vector<QcuState*>> TrafficServiceImpl::FindQcus(FleetModel::Access& fleet, const HwIds& hw_ids) {
  MachineState& machine = fleet.machine(machine_index());
  std::vector<QcuState*> qcus;
  for (const auto& entry : hw_ids) {
    uint32_t hw_id = HwIdOf(entry);
    QcuState* qcu = machine.FindQcu(hw_id);
    if (qcu == nullptr) return Fail(CallError(grpc::NOT_FOUND, fmt::format("no QCU with hardware id {}", hw_id)));
    qcus.push_back(qcu);
  }
  return qcus;
}

grpc::ServerUnaryReactor* TrafficServiceImpl::Configure(grpc::CallbackServerContext*,
                                                        const yorngrpc::TrafficConfigureRequest* request,
                                                        yorngrpc::TrafficConfigureReply* reply) {
  return Serve("TrafficService/Configure", request, reply, [this](const auto& in, auto&) -> Result<void> {
    auto fleet = Lock();
    // Wrapping the single id in an array means that a successful result holds exactly one pointer,
    // which is why front() below needs no check for an empty vector.
    auto qcus = FindQcus(fleet, std::array{in.qcu_hw_id()});
    if (!qcus) return Fail(qcus.error());
    QcuTrafficState& traffic = qcus->front()->traffic;
    traffic.configured = true;
    // Configuring ends a run in progress, so Run has to be called again afterwards.
    traffic.started.reset();
    return {};
  });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::Run(grpc::CallbackServerContext*,
                                                  const yorngrpc::TrafficRunRequest* request,
                                                  yorngrpc::TrafficRunReply* reply) {
  return Serve("TrafficService/Run", request, reply, [this](const auto& in, auto&) -> Result<void> {
    auto fleet = Lock();
    auto qcus = FindQcus(fleet, std::array{in.qcu_hw_id()});
    if (!qcus) return Fail(qcus.error());
    // A second Run without a Stop moves the start to now, so elapsed time counts from the latest
    // call.
    qcus->front()->traffic.started = TrafficClock::now();
    return {};
  });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::Stop(grpc::CallbackServerContext*,
                                                   const yorngrpc::TrafficStopRequest* request,
                                                   yorngrpc::TrafficStopReply* reply) {
  return Serve("TrafficService/Stop", request, reply, [this](const auto& in, auto&) -> Result<void> {
    auto fleet = Lock();
    auto qcus = FindQcus(fleet, std::array{in.qcu_hw_id()});
    if (!qcus) return Fail(qcus.error());
    // Only the start time is cleared and configured stays as it was. Stopping a QCU that is not
    // running succeeds and changes nothing.
    qcus->front()->traffic.started.reset();
    return {};
  });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::GetStatus(grpc::CallbackServerContext*,
                                                        const yorngrpc::TrafficStatusRequest* request,
                                                        yorngrpc::TrafficStatusReply* reply) {
  return Serve("TrafficService/GetStatus", request, reply, [this](const auto&, yorngrpc::TrafficStatusReply& out) {
    auto fleet = Lock();
    // Read once, so all QCUs in the reply are measured at the same instant. It is read after the
    // lock is taken, because a Run that got the lock first could otherwise have stored a start
    // later than this time.
    TrafficClock::time_point now = TrafficClock::now();
    const std::vector<QcuSpec>& qcus = fleet.machine(machine_index()).spec.qcus;
    // Here qcu is an index into the spec, not a hardware id. The model function takes the index,
    // while the reply carries the hw_id found there.
    for (size_t qcu = 0; qcu < qcus.size(); ++qcu) {
      yorngrpc::TrafficStatusReply::Qcu& entry = *out.add_qcus();
      entry.set_qcu_hw_id(qcus[qcu].hw_id);
      *entry.mutable_status() = TrafficStatusOf(fleet, machine_index(), qcu, now);
    }
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::GwRun(grpc::CallbackServerContext*,
                                                    const yorngrpc::GwTrafficRunRequest* request,
                                                    yorngrpc::GwTrafficRunReply* reply) {
  return Serve("TrafficService/GwRun", request, reply, [this](const auto& in, auto&) -> Result<void> {
    auto fleet = Lock();
    // The result serves only as a check that all ids exist. The loop below walks the map again
    // because it needs the options that belong to each id.
    auto qcus = FindQcus(fleet, in.cmds());
    if (!qcus) return Fail(qcus.error());
    MachineState& machine = fleet.machine(machine_index());
    // One time for the whole request, so QCUs commanded together share the same start.
    TrafficClock::time_point now = TrafficClock::now();
    for (const auto& [hw_id, options] : in.cmds()) {
      // The command is replaced as a whole, so a later GwRun for the same QCU drops the earlier
      // phase, port and time. For example, a configure on one port followed by a run on another
      // leaves just the run, timed from the second call.
      machine.FindQcu(hw_id)->gw_traffic.command = GwTrafficCommand{PhaseOf(options), options.port(), now};
    }
    return {};
  });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::GwStop(grpc::CallbackServerContext*,
                                                     const yorngrpc::GwTrafficStopRequest* request,
                                                     yorngrpc::GwTrafficStopReply* reply) {
  return Serve("TrafficService/GwStop", request, reply, [this](const auto& in, auto&) -> Result<void> {
    auto fleet = Lock();
    auto qcus = FindQcus(fleet, in.qcus());
    if (!qcus) return Fail(qcus.error());
    // Clears the gateway command alone; the state behind Configure, Run and Stop is untouched. A
    // QCU without a command stays as it is.
    for (QcuState* qcu : *qcus) qcu->gw_traffic.command.reset();
    return {};
  });
}

grpc::ServerUnaryReactor* TrafficServiceImpl::GwStatus(grpc::CallbackServerContext*,
                                                       const yorngrpc::GwTrafficStatusRequest* request,
                                                       yorngrpc::GwTrafficStatusReply* reply) {
  return Serve("TrafficService/GwStatus", request, reply,
               [this](const yorngrpc::GwTrafficStatusRequest& in, yorngrpc::GwTrafficStatusReply& out) {
                 // The controller asks for a fixed set of hardware ids that
                 // names a QCU no machine has; the reply leaves such ids out.
                 auto fleet = Lock();
                 TrafficClock::time_point now = TrafficClock::now();
                 const std::vector<QcuSpec>& qcus = fleet.machine(machine_index()).spec.qcus;
                 // Walks the machine's QCUs and not the requested ids, so no lookup can fail. A
                 // request for ids 1 and 99 on a machine with QCUs 1 and 2 yields one entry, for
                 // 1, and an empty request yields an empty reply.
                 for (size_t qcu = 0; qcu < qcus.size(); ++qcu) {
                   if (!in.qcus().contains(qcus[qcu].hw_id)) continue;
                   (*out.mutable_qcu_statuses())[qcus[qcu].hw_id] = GwTrafficStatusOf(fleet, machine_index(), qcu, now);
                 }
                 return grpc::Status::OK;
               });
}

}  // namespace qavo::yornsim
