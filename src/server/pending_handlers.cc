// The handlers that are not written yet: each answers that its method is
// not implemented, which clients see as UNIMPLEMENTED. A handler's line goes
// when the handler is written.
#include "server/pending_handlers.h"

#include <string>

#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "server/server.h"

namespace qavo {

Error MethodNotImplemented(std::string_view method) {
  return Error::Wrap("method " + std::string(method) + " not implemented", Error::Of(ErrNotImplemented));
}

#define QAVO_SERVER_PENDING_HANDLER(service, method, request, reply)                     \
  Result<yorngrpc::reply> Server::method(const Context&, const yorngrpc::request&) { \
    return Fail(MethodNotImplemented(#method));                                        \
  }

QAVO_SERVER_PENDING_HANDLER(DiagService, RunTraffic, DiagRunTrafficRequest, DiagRunTrafficReply)
QAVO_SERVER_PENDING_HANDLER(DiagService, BeginTraffic, DiagBeginTrafficRequest, DiagBeginTrafficReply)
QAVO_SERVER_PENDING_HANDLER(DiagService, GetTrafficStatus, DiagGetTrafficStatusRequest, DiagGetTrafficStatusReply)

#undef QAVO_SERVER_PENDING_HANDLER

}  // namespace qavo
