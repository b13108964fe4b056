// The gRPC services of the client API, each serving every method of its
// schema service through one server object and the call dispatch. Register
// them with grpc::ServerBuilder::RegisterService; the server object and the
// dispatch must outlive the gRPC server, and so must the returned service.
//
// Thread-safety: the factories may be called from any thread; the services
// are then used by gRPC.
#pragma once

#include <memory>

#include "rpc/admin_service_server.h"
#include "rpc/call_dispatch.h"
#include "rpc/diag_service_server.h"
#include "rpc/user_service_server.h"
#include "rpc/version_service_server.h"

namespace grpc {
class Service;
}  // namespace grpc

namespace qavo {

// "yorngrpc.UserService", "yorngrpc.AdminService", "yorngrpc.DiagService"
// and "yorngrpc.VersionService".
std::unique_ptr<grpc::Service> NewUserService(UserServiceServer& server, const CallDispatch& dispatch);
std::unique_ptr<grpc::Service> NewAdminService(AdminServiceServer& server, const CallDispatch& dispatch);
std::unique_ptr<grpc::Service> NewDiagService(DiagServiceServer& server, const CallDispatch& dispatch);
std::unique_ptr<grpc::Service> NewVersionService(VersionServiceServer& server, const CallDispatch& dispatch);

}  // namespace qavo
