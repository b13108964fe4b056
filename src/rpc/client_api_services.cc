/*
 * Builds the four services of the client API from their method lists. Each factory makes a
 * DispatchService and expands its list with QAVO_RPC_ADD_METHOD, which registers one method per
 * entry under its full path. The request and reply types are deduced from the server's member
 * function, not taken from the entry.
 */
#include "rpc/client_api_services.h"

#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "rpc/dispatch_service.h"
#include "rpc/method_table.h"
#include "version.pb.h"

// Adds one method of the list to `service`, served by `server`.
#define QAVO_RPC_ADD_METHOD(service_name, method, request, reply) \
  service->AddUnaryMethod(QAVO_RPC_METHOD_PATH(service_name, method), server, &service_name##Server::method);

namespace qavo {

std::unique_ptr<grpc::Service> NewUserService(UserServiceServer& server, const CallDispatch& dispatch) {
  auto service = std::make_unique<DispatchService>(dispatch);
  // The macro uses the names `service` and `server` from this function, so they must stay as they
  // are.
  QAVO_USER_SERVICE_METHODS(QAVO_RPC_ADD_METHOD)
  return service;
}

std::unique_ptr<grpc::Service> NewAdminService(AdminServiceServer& server, const CallDispatch& dispatch) {
  auto service = std::make_unique<DispatchService>(dispatch);
  QAVO_ADMIN_SERVICE_METHODS(QAVO_RPC_ADD_METHOD)
  return service;
}

std::unique_ptr<grpc::Service> NewDiagService(DiagServiceServer& server, const CallDispatch& dispatch) {
  auto service = std::make_unique<DispatchService>(dispatch);
  QAVO_DIAG_SERVICE_METHODS(QAVO_RPC_ADD_METHOD)
  return service;
}

std::unique_ptr<grpc::Service> NewVersionService(VersionServiceServer& server, const CallDispatch& dispatch) {
  auto service = std::make_unique<DispatchService>(dispatch);
  QAVO_VERSION_SERVICE_METHODS(QAVO_RPC_ADD_METHOD)
  return service;
}

}  // namespace qavo

#undef QAVO_RPC_ADD_METHOD
