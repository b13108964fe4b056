// The canonical JSON rendering of schema messages: the standard proto3 JSON
// mapping, in the two forms the system uses.
//
// The line form is what the request log records: protobuf's own printer
// with its default options, on one line, lowerCamelCase field names,
// enumerations by name and fields that hold their zero value left out.
//
// The reply form is what the tools print and write to QCUoF configuration
// files. Every field is written, in declaration order, under its schema
// (snake_case) name: scalars as their value, zero included; an enumeration
// by the name of its value, or its number when the enumeration declares
// none; 64-bit integers as decimal texts; bytes as standard Base64; an
// absent message as null; a list as an array, [] when empty; a map as an
// object with its keys in ascending order (numeric keys by number), {} when
// empty; a google.protobuf.Timestamp as an RFC 3339 text; a oneof as its set
// member alone. One field per line, four blanks of indentation per level,
// no line break at the end.
//
// Thread-safety: pure functions; the message must not change during a call.
#pragma once

#include <string>

#include "base/error/error.h"

namespace google::protobuf {
class Message;
}

namespace qavo {

class JsonWriter;

// The line form. Fails only on a message that the mapping cannot express,
// such as a timestamp outside the years 1 to 9999.
Result<std::string> CanonicalJsonLine(const google::protobuf::Message& message);

// The reply form.
Result<std::string> CanonicalJsonReply(const google::protobuf::Message& message);

// Writes `message` in the reply form's rules as one value into `writer`,
// whose layout (compact or indented) the caller chose. Fails, leaving the
// writer's text unusable, on a timestamp outside the years 1 to 9999.
Result<void> WriteCanonicalJson(JsonWriter& writer, const google::protobuf::Message& message);

}  // namespace qavo
