/*
 * Sets up a simulated machine from its description, with gateway sync and gateway links off, and
 * looks QCUs up by hardware id.
 */
#include "yorn-sim/model/machine_state.h"

namespace qavo::yornsim {

// `qcus` is sized from the member `spec`, as `machine_spec` is already moved from; `spec` must
// stay declared first.
MachineState::MachineState(MachineSpec machine_spec) : spec(std::move(machine_spec)), qcus(spec.qcus.size()) {
  gateway.sync.set_mode(yorngrpc::NONE);
  for (GatewayLinkState& link : gateway.links) link.config.set_mode(yorngrpc::GatewayLinkConfig::GWLCM_DISABLED);
}

QcuState* MachineState::FindQcu(uint32_t hw_id) {
  for (size_t i = 0; i < spec.qcus.size(); ++i) {
    if (spec.qcus[i].hw_id == hw_id) return &qcus[i];
  }
  return nullptr;
}

QcuSpec* MachineState::FindQcuSpec(uint32_t hw_id) {
  for (QcuSpec& qcu : spec.qcus) {
    if (qcu.hw_id == hw_id) return &qcu;
  }
  return nullptr;
}

}  // namespace qavo::yornsim
