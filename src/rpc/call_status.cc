#include "rpc/call_status.h"

#include "base/error/status_error.h"

namespace qavo {

grpc::Status CallStatus(const Error& err) {
  // A failed call never ends with OK, nor with a code gRPC does not know.
  const int code = IsStatusError(err) ? *err.code() : grpc::StatusCode::UNKNOWN;
  const bool known_failure = code > grpc::StatusCode::OK && code <= grpc::StatusCode::UNAUTHENTICATED;
  return grpc::Status(known_failure ? static_cast<grpc::StatusCode>(code) : grpc::StatusCode::UNKNOWN, err.message());
}

}  // namespace qavo
