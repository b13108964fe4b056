// UnimplementedServices serves the user, administrator and diagnostics
// services of the client API with nothing behind them: every method answers
// UNIMPLEMENTED with the text "method <name> not implemented". It stands in
// for the service object while the controller has none.
//
// Thread-safety: stateless; every operation may run from any thread.
#pragma once

#include "rpc/admin_service_server.h"
#include "rpc/diag_service_server.h"
#include "rpc/method_table.h"
#include "rpc/user_service_server.h"

namespace qavo {

class UnimplementedServices final : public UserServiceServer, public AdminServiceServer, public DiagServiceServer {
 public:
  QAVO_USER_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_ADMIN_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_DIAG_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
};

}  // namespace qavo
