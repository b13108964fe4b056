// The descriptions of agents read one agent after the other, in the order
// given: an agent is asked once the one before it has answered and that
// answer has been judged. A test that ends at some machine (the first fake
// one, the first that fails) thereby leaves the machines after it unasked,
// and no machine is asked before those listed ahead of it have answered.
// The calls are started in gRPC's asynchronous form, each from the
// completion of the one before; only the caller waits, once, for the whole
// read, with its executor slot given up meanwhile.
//
// Thread-safety: the reader is called on the threads that end the calls,
// one answer at a time, each after the one before; it must not block.
#pragma once

#include <functional>

#include "base/async/context.h"
#include "base/error/error.h"
#include "model/agent_id.h"
#include "yorn.pb.h"
#include "yorn/yorn.h"

namespace qavo {

// Whether the read goes on to the next agent.
enum class ReadOn { kAskNext, kStop };

// Judges the description of one agent; an error ends the read with it.
using AgentInfoReader = std::function<Result<ReadOn>(const AgentID& id, const yorngrpc::InfoReply& info)>;

// Asks the agents of `ids` in turn, each looked up in `yorn` as its turn
// comes, and hands each description to `read`. The first failed lookup or
// call ends the read with its error unchanged, so that a cancelled call
// stays recognisable. Succeeds once `read` has stopped the read or judged
// the last agent.
Result<void> ReadAgentInfosInTurn(const Context& ctx, const Yorn& yorn, const AgentIDs& ids,
                                  const AgentInfoReader& read);

}  // namespace qavo
