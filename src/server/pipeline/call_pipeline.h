// The call pipeline that every call of the client API passes after gRPC's
// dispatch of its method: authorisation, request logging and error mapping,
// the first outermost, then the handler in a turn of the service lock
// (without it for the calls served without the lock).
//
// Thread-safety: the interceptor may run for any number of calls at once.
#pragma once

#include "logging/logger.h"
#include "rpc/unary_interceptor.h"
#include "server/pipeline/thread_safe_server.h"

namespace qavo {

// `server` (the serialising wrapper the gRPC servers serve) must outlive
// every call; `logger` is the root logger; `secure` the server's mode.
UnaryInterceptor NewCallPipeline(ThreadSafeServer& server, const LoggerPtr& logger, bool secure);

}  // namespace qavo
