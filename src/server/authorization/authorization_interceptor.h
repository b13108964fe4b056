// The authorisation step, the outermost of the call pipeline. A call of the
// user service, and the version query, needs no administrator; every other
// method does. The service object decides whether the caller may make the
// call. A refused call is logged ("rpc_authorization_failed") and ends with
// its mapped status before any later step or the handler runs, so it leaves
// no request-log record; an authorised one is logged
// ("rpc_authorization_success") and goes on with the context the decision
// returned.
//
// The decision reads the caller's record in a turn of the service lock (of
// the ThreadSafeServer), except for the calls served without it, and
// compares the access key after the lock is released: for every method a
// bcrypt run on the key checks' own threads for a key not seen before, in
// the turn of the peer that the TLS handshake verified (CallPeerTurn).
//
// Thread-safety: may run for any number of calls at once. The service lock
// serialises the record reads of the methods served under it; the rest of
// each decision runs beside the others.
#pragma once

#include <string>
#include <string_view>

#include "logging/logger.h"
#include "rpc/unary_interceptor.h"
#include "server/pipeline/thread_safe_server.h"

namespace qavo {

// The method as the authorisation step names it: the full path in lower
// case, without a leading "/yorngrpc.", e.g. "userservice/createpartition".
std::string AuthorizationMethodName(std::string_view full_method);

// Whether a call of `method` (named as above) needs an administrator.
bool CallNeedsAdmin(std::string_view method);

// The turn a call's access-key check waits in: the subject of the
// certificate its connection presented, which the TLS handshake verified,
// whatever user the call names; so the calls of everyone who holds one
// certificate share one turn. Calls without a certificate, which only a
// server outside secure mode takes and which then present no key, share
// the empty one.
std::string CallPeerTurn(const CallInfo& info);

class GrpcServerAuthInterceptor {
 public:
  // `server` must outlive every call; `logger` is the root logger.
  GrpcServerAuthInterceptor(ThreadSafeServer& server, LoggerPtr logger);

  void operator()(const Context& ctx, const google::protobuf::Message& request, const CallInfo& info, UnaryNext next,
                  UnaryDone done) const;

 private:
  ThreadSafeServer* server_;
  LoggerPtr logger_;
};

}  // namespace qavo
