// Errors of gRPC calls. A failed call returns a status error
// (base/error/status_error.h): an Error with the call's status code and message,
// no kind and no cause. Its code survives any wrapping (Error::code), but
// only the status error itself counts as one.
// A call that succeeded has no error, so these helpers are only ever given
// failures.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "base/error/error.h"
#include "base/error/status_error.h"

namespace grpc {
class Status;
}  // namespace grpc

namespace qavo {

// The status error of a failed call; `status` must not be OK.
Error StatusError(const grpc::Status& status);

// Puts `details` in front of the message, as "(details: message)". A status
// error stays a status error with the same code; any other error becomes a
// plain error with that text, which no longer wraps `err`, so its kind is
// lost.
Error ExtendGrpcErrMsg(const Error& err, std::string_view details);

// `err` as a status error with the code UNKNOWN and the same message.
Error Wrap(const Error& err);

// Whether `err` is itself a status error with the code UNAVAILABLE: the
// peer could not be reached. An error that wraps one does not count.
bool IsConnectionError(const Error& err);

}  // namespace qavo
