// Status errors: the errors that stand for a failed gRPC call, with the
// call's status code and message and nothing else (no kind, no cause). An
// error that wraps one carries its code (Error::code) but is not itself a
// status error. Status codes are gRPC's numbers, 0 (OK) to 16
// (UNAUTHENTICATED); this header needs no gRPC header, so that every layer
// that decides or reports a call's status can use it.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "base/error/error.h"

namespace qavo {

// Whether `err` is itself a status error.
bool IsStatusError(const Error& err);

// The name of a status code in the text of a status error: "NotFound",
// "PermissionDenied", ..., or "Code(17)" for a code gRPC does not define.
std::string StatusCodeName(int code);

// The text of a status error, naming its code and its message:
// "rpc error: code = NotFound desc = user \"bob\" is unknown". Any other
// error's text is its message.
std::string StatusErrorText(const Error& err);

}  // namespace qavo
