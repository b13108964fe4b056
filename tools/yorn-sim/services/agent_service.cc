/*
 * Answers Shutdown through the Serve call shared with the endpoint base, with a handler that
 * ignores both messages and returns OK.
 */
#include "yorn-sim/services/agent_service.h"

namespace qavo::yornsim {

grpc::ServerUnaryReactor* AgentServiceImpl::Shutdown(grpc::CallbackServerContext*,
                                                     const yorngrpc::ShutdownRequest* request,
                                                     yorngrpc::ShutdownReply* reply) {
  return Serve("AgentService/Shutdown", request, reply, [](const auto&, auto&) { return grpc::Status::OK; });
}

}  // namespace qavo::yornsim
