// VersionServiceServer is the operation list behind the client API's
// VersionService: one operation per method of the service, each taking the
// call's context and the decoded request and returning the reply or an
// error. The dispatch calls it once the call has passed the interceptors.
//
// Thread-safety: the gRPC server calls operations from many threads at once;
// an implementation serialises them if it needs to.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "rpc/method_table.h"

namespace yorngrpc {
QAVO_VERSION_SERVICE_METHODS(QAVO_RPC_DECLARE_MESSAGES)
}  // namespace yorngrpc

namespace qavo {

class VersionServiceServer {
 public:
  virtual ~VersionServiceServer() = default;

  QAVO_VERSION_SERVICE_METHODS(QAVO_RPC_PURE_OPERATION)
};

}  // namespace qavo
