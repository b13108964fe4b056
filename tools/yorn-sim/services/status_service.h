// The status service of one simulated machine: its network interfaces, their
// priority flow control, and the cable data of its OSFP cages, either one
// record per cage (PORTS_BY_FILES) or all records as one JSON document in
// the first port (PORTS_BY_JSON). The port-status override of the machine
// can empty the reply or replace the JSON document.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/services/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

class StatusServiceImpl final : public yorngrpc::StatusService::CallbackService, private MachineEndpoint {
 public:
  explicit StatusServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* GetNetInterfaceStatus(grpc::CallbackServerContext* context,
                                                  const yorngrpc::NetInterfaceStatusRequest* request,
                                                  yorngrpc::NetInterfaceStatusReply* reply) override;
  grpc::ServerUnaryReactor* GetPfcNetInterfaceStatus(grpc::CallbackServerContext* context,
                                                     const yorngrpc::PfcNetInterfaceStatusRequest* request,
                                                     yorngrpc::PfcNetInterfaceStatusReply* reply) override;
  grpc::ServerUnaryReactor* GetPortStatus(grpc::CallbackServerContext* context,
                                          const yorngrpc::PortStatusRequest* request,
                                          yorngrpc::PortStatusReply* reply) override;
};

}  // namespace qavo::yornsim
