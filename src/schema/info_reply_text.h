// The text form of an agent's self-description (InfoReply), exactly as
// MessageText gives it (message_text.h), written field by field rather than
// through reflection: the agent-call log carries it for every GetInfo, and
// the general printer costs more than the rest of the call's own work.
//
// A reply that holds fields the schema does not declare (unknown fields,
// from an agent of a newer protocol) goes to the general printer, which
// prints them by number. The field list here follows the schema; a field
// added to the schema must be added here too, which the tests demand.
//
// Thread-safety: a pure function; the reply must not change during the
// call.
#pragma once

#include <string>

namespace yorngrpc {
class InfoReply;
}  // namespace yorngrpc

namespace qavo {

std::string InfoReplyText(const yorngrpc::InfoReply& reply);

}  // namespace qavo
