/*
 * Builds and tests errors of failed gRPC calls; each new text starts as a code-less Error, and
 * WithCode then makes it a status error.
 */
#include "agent/grpc_errors.h"

#include <fmt/format.h>
#include <grpcpp/support/status.h>

namespace qavo {

Error StatusError(const grpc::Status& status) { return Error(status.error_message()).WithCode(status.error_code()); }

Error ExtendGrpcErrMsg(const Error& err, std::string_view details) {
  Error extended(fmt::format("({}: {})", details, err.message()));
  // The old code is copied by hand; dereferencing it relies on the IsStatusError test.
  if (IsStatusError(err)) return extended.WithCode(*err.code());
  return extended;
}

Error Wrap(const Error& err) { return Error(StatusErrorText(err)).WithCode(grpc::StatusCode::UNKNOWN); }

bool IsConnectionError(const Error& err) { return IsStatusError(err) && *err.code() == grpc::StatusCode::UNAVAILABLE; }

}  // namespace qavo
