// The status a served call ends with when the call chain returns an error:
// the error's gRPC status code, UNKNOWN when it carries none, and the
// error's message.
//
// Thread-safety: a pure function.
#pragma once

#include <grpcpp/support/status.h>

#include "base/error.h"

namespace qavo {

grpc::Status CallStatus(const Error& err);

}  // namespace qavo
