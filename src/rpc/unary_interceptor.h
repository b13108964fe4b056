// A unary interceptor is one step of the chain that every call of the client
// API passes between the decoding of its request and the operation of the
// server object. It receives the call's context, the decoded request, the
// call information, the next step and the call's completion; it may refuse
// the call by completing it with an error without running the next step,
// run the next step with the same or another context, and look at what the
// next step completed with before completing the call itself.
//
// A step need not finish its work on the thread that called it: it may wait
// for something without holding a thread and go on later, on another
// thread. Each step completes its call exactly once; the request and the
// call information live until then.
//
// The reply does not travel through the chain: the operation at its end
// writes it straight into the message that gRPC sends, and a call's reply is
// sent only when the whole chain completes with success. The request passes
// the chain unchanged.
//
// Thread-safety: an interceptor is called from many threads at once and must
// allow that; a next step and a completion belong to their call.
#pragma once

#include <functional>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "rpc/call_info.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace qavo {

// How the rest of a call's chain ended; called once.
using UnaryDone = std::function<void(Result<void> outcome)>;

// The rest of the chain, ending with the operation, run under `ctx`; it
// reports to `done`, maybe later and on another thread.
using UnaryNext = std::function<void(const Context& ctx, UnaryDone done)>;

using UnaryInterceptor = std::function<void(const Context& ctx, const google::protobuf::Message& request,
                                            const CallInfo& info, UnaryNext next, UnaryDone done)>;

// One interceptor that runs `steps` in order, the first outermost; each
// step's next step is the following one, and the last one's is the caller's.
UnaryInterceptor ChainInterceptors(std::vector<UnaryInterceptor> steps);

}  // namespace qavo
