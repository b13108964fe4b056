// The text form of a schema message, as log details and error texts show it:
// the protocol buffers text format on one line, fields in declaration order,
// fields the schema does not declare by their numbers, and no trailing blank.
//
// Thread-safety: a pure function; the message must not change during the
// call.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace qavo {

std::string MessageText(const google::protobuf::Message& message);

}  // namespace qavo
