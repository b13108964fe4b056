// The information service of one simulated machine: its self-description
// (with its clock, which runs at the host's clock plus the machine's
// offset) and the per-QCU attributes, which can be read and set.
//
// The two attribute kinds of the protocol are the attributes named
// "qcu_error_threshold_num" and "qcu_error_threshold_seconds".
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/services/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

class InfoServiceImpl final : public yorngrpc::InfoService::CallbackService, private MachineEndpoint {
 public:
  explicit InfoServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  grpc::ServerUnaryReactor* GetInfo(grpc::CallbackServerContext* context, const yorngrpc::InfoRequest* request,
                                    yorngrpc::InfoReply* reply) override;
  grpc::ServerUnaryReactor* GetQcuAttributes(grpc::CallbackServerContext* context,
                                             const yorngrpc::QcuAttributesRequest* request,
                                             yorngrpc::QcuAttributesReply* reply) override;
  grpc::ServerUnaryReactor* SetQcuAttributes(grpc::CallbackServerContext* context,
                                             const yorngrpc::SetQcuAttributesRequest* request,
                                             yorngrpc::SetQcuAttributesReply* reply) override;
};

}  // namespace qavo::yornsim
