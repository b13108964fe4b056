// Errors of gRPC calls. A status error is what a failed call returns: an
// Error with the call's status code and message, no kind and no cause. Its
// code survives any wrapping (Error::code), but only the status error
// itself counts as one: an error that wraps it is not a status error.
// A call that succeeded has no error, so these helpers are only ever given
// failures.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace grpc {
class Status;
}  // namespace grpc

namespace qavo {

// The status error of a failed call; `status` must not be OK.
Error StatusError(const grpc::Status& status);

// Whether `err` is itself a status error.
bool IsStatusError(const Error& err);

// Puts `details` in front of the message, as "(details: message)". A status
// error stays a status error with the same code; any other error becomes a
// plain error with that text, which no longer wraps `err`, so its kind is
// lost.
Error ExtendGrpcErrMsg(const Error& err, std::string_view details);

// `err` as a status error with the code UNKNOWN and the same message.
Error Wrap(const Error& err);

// The name of a status code in the text of a status error: "NotFound",
// "PermissionDenied", ..., or "Code(17)" for a code gRPC does not define.
std::string StatusCodeName(int code);

// The text of a status error, naming its code and its message:
// "rpc error: code = NotFound desc = user \"bob\" is unknown". Any other
// error's text is its message.
std::string StatusErrorText(const Error& err);

// Whether `err` is itself a status error with the code UNAVAILABLE: the
// peer could not be reached. An error that wraps one does not count.
bool IsConnectionError(const Error& err);

}  // namespace qavo
