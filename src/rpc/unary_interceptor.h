// A unary interceptor is one step of the chain that every call of the client
// API passes between the decoding of its request and the operation of the
// server object. It receives the call's context, the decoded request, the
// call information and the next step; it may refuse the call by returning an
// error without running the next step, run the next step with the same or
// another context, and look at what the next step returned.
//
// The reply does not travel through the chain: the operation at its end
// writes it straight into the message that gRPC sends, and a call's reply is
// sent only when the whole chain returns success. The request passes the
// chain unchanged.
//
// Thread-safety: an interceptor is called from many threads at once and must
// allow that; a next step belongs to its call.
#pragma once

#include <functional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "rpc/call_info.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace qavo {

// The rest of the chain, ending with the operation, run under `ctx`.
using UnaryNext = std::function<Result<void>(const Context& ctx)>;

using UnaryInterceptor = std::function<Result<void>(const Context& ctx, const google::protobuf::Message& request,
                                                    const CallInfo& info, const UnaryNext& next)>;

// One interceptor that runs `steps` in order, the first outermost; each
// step's next step is the following one, and the last one's is the caller's.
UnaryInterceptor ChainInterceptors(std::vector<UnaryInterceptor> steps);

}  // namespace qavo
