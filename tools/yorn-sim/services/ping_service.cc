/*
 * Sends a ping's payload back unchanged; the handler needs no machine state, so it captures
 * nothing and takes no lock.
 */
#include "yorn-sim/services/ping_service.h"

namespace qavo::yornsim {

grpc::ServerUnaryReactor* PingServiceImpl::GetPong(grpc::CallbackServerContext*, const yorngrpc::PingMessage* request,
                                                   yorngrpc::PongMessage* reply) {
  return Serve("PingService/GetPong", request, reply, [](const auto& in, auto& out) {
    out.set_payload(in.payload());
    return grpc::Status::OK;
  });
}

}  // namespace qavo::yornsim
