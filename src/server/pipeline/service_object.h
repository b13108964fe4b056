// ServiceObject is the operation list that the gRPC servers of a run serve
// the client API through: one operation per method of the user,
// administrator and diagnostics services, and the part of a call's
// authorisation that needs the stored state.
// Server implements it with the handlers; ThreadSafeServer implements it by
// running every operation of a Server one at a time.
//
// Thread-safety: implementations say whether their operations may run
// concurrently; the gRPC servers call them from many threads at once.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "rpc/admin_service_server.h"
#include "rpc/diag_service_server.h"
#include "rpc/user_service_server.h"
#include "server/authorization/pending_authorization.h"

namespace qavo {

class ServiceObject : public UserServiceServer, public AdminServiceServer, public DiagServiceServer {
 public:
  // Begins deciding whether the caller that the metadata of `ctx` names
  // may make a call that needs an administrator (`needs_admin`) or not:
  // the caller's stored record read, and what can be refused from it
  // before the access key. The returned authorisation makes the rest of
  // the decision (the key, then the role) without the stored state.
  virtual Result<PendingAuthorization> BeginAuthorization(const Context& ctx, bool needs_admin) = 0;

  // The gRPC servers are stopping: from now on the authorisations begun
  // compare no access key; each call whose key has not been compared yet
  // is refused once it ends. May be called beside any operation.
  virtual void StopKeyChecks() = 0;

  // Ends what the service object runs of its own; called once, after the
  // gRPC servers have stopped.
  virtual void Close() = 0;
};

}  // namespace qavo
