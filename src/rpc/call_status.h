// The status a served call ends with when the call chain returns an error.
// Which code a client sees is decided before, by the chain's error mapping,
// which turns every error into a status error (base/error/status_error.h): the status
// error's own code and message are what the call ends with. Any other error
// ends the call with UNKNOWN and its message: a code that an error only
// carries from a cause it wraps, such as an agent's, is never used.
//
// Thread-safety: a pure function.
#pragma once

#include <grpcpp/support/status.h>

#include "base/error/error.h"

namespace qavo {

grpc::Status CallStatus(const Error& err);

}  // namespace qavo
