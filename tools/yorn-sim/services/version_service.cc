/*
 * Answers a version request with the `yorn` version from the spec of the machine this endpoint
 * serves, reading it from the fleet model under the lock; the request's content is not used.
 */
#include "yorn-sim/services/version_service.h"

namespace qavo::yornsim {

grpc::ServerUnaryReactor* VersionServiceImpl::GetVersion(grpc::CallbackServerContext*,
                                                         const yorngrpc::VersionRequest* request,
                                                         yorngrpc::VersionReply* reply) {
  return Serve("VersionService/GetVersion", request, reply, [this](const auto&, auto& out) {
    auto fleet = Lock();
    out.set_version(fleet.machine(machine_index()).spec.versions.yorn);
    return grpc::Status::OK;
  });
}

}  // namespace qavo::yornsim
