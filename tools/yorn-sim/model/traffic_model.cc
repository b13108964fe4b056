/*
 * Works out how a QCU's traffic run stands from the state at the moment of the call; no result is
 * stored. Both status functions first ask whether there is a run and whether its delay has passed,
 * and only then look at faults and links. For QCU-link traffic a fault takes the place of the
 * judgement, while a gateway run is judged first and then has single fields overwritten. As links
 * are looked at anew on each call, a run reported as SUCCESS can report FAILED later.
 */
#include "yorn-sim/model/traffic_model.h"

#include <fmt/format.h>

#include "yorn-sim/model/link_model.h"

namespace qavo::yornsim {
namespace {

using TrafficState = yorngrpc::TrafficQcuStatus;
using GwTrafficState = yorngrpc::GwTrafficStatusReply::Status;

bool TrafficTimeUp(const MachineState& machine, TrafficClock::time_point started, TrafficClock::time_point now) {
  // With a delay of 0 the time is up at once, so a run is judged at its first status.
  return now - started >= std::chrono::milliseconds(machine.spec.traffic_delay_ms);
}

bool ConfiguredForTraffic(const QcuState& qcu) {
  if (!qcu.traffic.configured) return false;
  // A reset moves the QCU to STARTED, which is not in this list, so a run that is under way then
  // ends as FAILED.
  return qcu.config_state == yorngrpc::CONFIGURE_STATE_CONFIGURED ||
         qcu.config_state == yorngrpc::CONFIGURE_STATE_LINK_TRAINING ||
         qcu.config_state == yorngrpc::CONFIGURE_STATE_READY;
}

bool EnabledLinksTrained(FleetModel::Access& fleet, size_t machine, size_t qcu) {
  const MachineState& state = fleet.machine(machine);
  for (int link = 0; link < kQcuLinksPerQcu; ++link) {
    if (!state.qcus[qcu].links[link].enabled) continue;
    // The link model takes the hardware id, not the index `qcu`. Disabled links are skipped above,
    // so a QCU with none enabled passes.
    if (!QcuLinkTrained(fleet, {machine, {state.spec.qcus[qcu].hw_id, link}})) return false;
  }
  return true;
}

TrafficState::State JudgedTrafficState(FleetModel::Access& fleet, size_t machine, size_t qcu,
                                       TrafficClock::time_point now) {
  const MachineState& state = fleet.machine(machine);
  const QcuTrafficState& traffic = state.qcus[qcu].traffic;
  if (!traffic.started) return TrafficState::READY;
  if (!TrafficTimeUp(state, *traffic.started, now)) return TrafficState::RUNNING;
  // Faults count only once the delay has passed: even a run set to fail reports RUNNING until
  // then.
  switch (traffic.fault.outcome) {
    case TrafficOutcome::kNeverCompletes:
      return TrafficState::RUNNING;
    case TrafficOutcome::kFails:
      return TrafficState::FAILED;
    case TrafficOutcome::kJudged:
      break;
  }
  bool ready = ConfiguredForTraffic(state.qcus[qcu]) && EnabledLinksTrained(fleet, machine, qcu);
  return ready ? TrafficState::SUCCESS : TrafficState::FAILED;
}

void AddMeasurement(TrafficState& status, std::string_view name, std::string value) {
  TrafficState::Stats& stats = *status.add_stats();
  stats.set_measurement(std::string(name));
  stats.set_value(std::move(value));
}

// What a gateway traffic command ends with when no fault decides otherwise.
GwTrafficState JudgedGwTraffic(FleetModel::Access& fleet, size_t machine, const GwTrafficCommand& command) {
  GwTrafficState out;
  std::optional<int> link;
  // Any other port leaves `link` empty; port 3, for example, ends with "no gateway port 3".
  if (command.port == 1 || command.port == 2) {
    int cage = command.port == 1 ? yorngrpc::OSFP_GW_LINK_1 : yorngrpc::OSFP_GW_LINK_2;
    link = GatewayLinkAtCage(fleet.machine(machine).spec.platform, cage);
  }
  if (!link) {
    out.set_state(GwTrafficState::FAILED);
    out.set_error(fmt::format("no gateway port {}", command.port));
  } else if (!GatewayLinkUp(fleet, {machine, *link})) {
    out.set_state(GwTrafficState::FAILED);
    out.set_error(fmt::format("gateway link {} is not up", kGatewayLinkIds[*link]));
  } else {
    out.set_state(GwTrafficState::SUCCESS);
    if (command.phase == GwTrafficPhase::kRun) out.set_output(std::string(kGwTrafficRunOutput));
  }
  return out;
}

}  // namespace

TrafficState TrafficStatusOf(FleetModel::Access& fleet, size_t machine, size_t qcu, TrafficClock::time_point now) {
  TrafficState out;
  out.set_state(JudgedTrafficState(fleet, machine, qcu, now));
  const MachineState& state = fleet.machine(machine);
  if (out.state() == TrafficState::SUCCESS) {
    // This is the configured delay, not a measured time.
    AddMeasurement(out, "duration_ms", std::to_string(state.spec.traffic_delay_ms));
    AddMeasurement(out, "bandwidth_gbps", "400.000");
  }
  const QcuState& qcu_state = state.qcus[qcu];
  // Not tied to the run's state: error counts are listed even while it is READY or RUNNING.
  for (int link = 0; link < kQcuLinksPerQcu; ++link) {
    if (!qcu_state.links[link].enabled) continue;
    TrafficState::LinkStats& stats = *out.add_link_stats();
    stats.set_link_id(std::string(kQcuLinkIds[link]));
    stats.set_corrected_error_count(qcu_state.traffic.fault.corrected_errors[link]);
  }
  return out;
}

GwTrafficState GwTrafficStatusOf(FleetModel::Access& fleet, size_t machine, size_t qcu, TrafficClock::time_point now) {
  const MachineState& state = fleet.machine(machine);
  const QcuGwTrafficState& traffic = state.qcus[qcu].gw_traffic;
  GwTrafficState out;
  if (!traffic.command) {
    out.set_state(GwTrafficState::READY);
    return out;
  }
  if (!TrafficTimeUp(state, traffic.command->started, now)) {
    out.set_state(GwTrafficState::RUNNING);
    return out;
  }
  out = JudgedGwTraffic(fleet, machine, *traffic.command);
  // Faults are kept per phase, so one set for another phase leaves this command alone.
  const GwTrafficFault& fault = traffic.faults[static_cast<int>(traffic.command->phase)];
  if (fault.state) {
    out.set_state(static_cast<GwTrafficState::State>(*fault.state));
    // Drops the measurement document that a judged success brought along. This must come before
    // the fault's own output is set, or that would be lost too.
    if (out.state() != GwTrafficState::SUCCESS) out.clear_output();
  }
  if (fault.error) out.set_error(*fault.error);
  if (fault.output) out.set_output(*fault.output);
  return out;
}

}  // namespace qavo::yornsim
