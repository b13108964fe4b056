// The services a simulated machine serves: the nine services of the agent
// protocol and the version service.
//
// Thread-safety: pure factory; see each service for its own contract.
#pragma once

#include <memory>
#include <vector>

#include <grpcpp/impl/service_type.h>

#include "yorn-sim/services/machine_endpoint.h"

namespace qavo::yornsim {

std::vector<std::unique_ptr<grpc::Service>> MakeAgentServices(const MachineContext& context);

}  // namespace qavo::yornsim
