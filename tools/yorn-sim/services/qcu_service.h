// The QCU service of one simulated machine.
//
// Thread-safety: called by gRPC from any thread.
#pragma once

#include "yorn-sim/services/machine_endpoint.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {

// Each method here is one unary RPC of the generated callback service, and gRPC finishes the call
// through the reactor the method returns. An RPC of the base that is not overridden answers
// UNIMPLEMENTED, so dropping a declaration still compiles but turns that call off. MachineEndpoint
// is a private base, so callers can use this object as a gRPC service but not reach the endpoint's
// helpers through it.
class QcuServiceImpl final : public yorngrpc::QcuService::CallbackService, private MachineEndpoint {
 public:
  // The class adds no fields of its own; whatever ties it to one machine comes through the
  // endpoint base. The constructor is explicit so that a MachineContext never turns into a service
  // by implicit conversion.
  explicit QcuServiceImpl(const MachineContext& context) : MachineEndpoint(context) {}

  // As with the other handlers, gRPC owns the request and the reply and keeps them valid until the
  // reactor has finished, so neither may be kept beyond that.
  grpc::ServerUnaryReactor* Attach(grpc::CallbackServerContext* context, const yorngrpc::QcuAttachRequest* request,
                                   yorngrpc::QcuAttachReply* reply) override;
  grpc::ServerUnaryReactor* Detach(grpc::CallbackServerContext* context, const yorngrpc::QcuDetachRequest* request,
                                   yorngrpc::QcuDetachReply* reply) override;
  grpc::ServerUnaryReactor* Configure(grpc::CallbackServerContext* context,
                                      const yorngrpc::QcuConfigureRequest* request,
                                      yorngrpc::QcuConfigureReply* reply) override;
  grpc::ServerUnaryReactor* Training(grpc::CallbackServerContext* context, const yorngrpc::QcuTrainingRequest* request,
                                     yorngrpc::QcuTrainingReply* reply) override;
  grpc::ServerUnaryReactor* Ready(grpc::CallbackServerContext* context, const yorngrpc::QcuReadyRequest* request,
                                  yorngrpc::QcuReadyReply* reply) override;
  grpc::ServerUnaryReactor* ForceConfigState(grpc::CallbackServerContext* context,
                                             const yorngrpc::QcuForceConfigStateRequest* request,
                                             yorngrpc::QcuForceConfigStateReply* reply) override;
  grpc::ServerUnaryReactor* Reset(grpc::CallbackServerContext* context, const yorngrpc::QcuResetRequest* request,
                                  yorngrpc::QcuResetReply* reply) override;
  grpc::ServerUnaryReactor* Teardown(grpc::CallbackServerContext* context, const yorngrpc::QcuTeardownRequest* request,
                                     yorngrpc::QcuTeardownReply* reply) override;
  // The link calls from here to SetLinkState have message types of their own, separate from those
  // of the QCU calls above, so a field added to one family does not appear in the other.
  grpc::ServerUnaryReactor* LinkConfigure(grpc::CallbackServerContext* context,
                                          const yorngrpc::QcuLinkConfigureRequest* request,
                                          yorngrpc::QcuLinkConfigureReply* reply) override;
  grpc::ServerUnaryReactor* LinkTrainingInitialise(grpc::CallbackServerContext* context,
                                                   const yorngrpc::QcuLinkTrainingInitialiseRequest* request,
                                                   yorngrpc::QcuLinkTrainingInitialiseReply* reply) override;
  grpc::ServerUnaryReactor* LinkTrainingFinalise(grpc::CallbackServerContext* context,
                                                 const yorngrpc::QcuLinkTrainingFinaliseRequest* request,
                                                 yorngrpc::QcuLinkTrainingFinaliseReply* reply) override;
  grpc::ServerUnaryReactor* LinkTeardown(grpc::CallbackServerContext* context,
                                         const yorngrpc::QcuLinkTeardownRequest* request,
                                         yorngrpc::QcuLinkTeardownReply* reply) override;
  // The messages are called QcuLinkState and not QcuSetLinkState, so the method name does not give
  // the type name here.
  grpc::ServerUnaryReactor* SetLinkState(grpc::CallbackServerContext* context,
                                         const yorngrpc::QcuLinkStateRequest* request,
                                         yorngrpc::QcuLinkStateReply* reply) override;
  // The message types spell QCU in capitals, unlike the other messages of this service. With
  // override, a mismatch with the generated signature is a compile error and not a silent
  // overload.
  grpc::ServerUnaryReactor* GetQCUStatus(grpc::CallbackServerContext* context,
                                         const yorngrpc::QCUStatusRequest* request,
                                         yorngrpc::QCUStatusReply* reply) override;
};

}  // namespace qavo::yornsim
