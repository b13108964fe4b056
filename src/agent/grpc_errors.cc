#include "agent/grpc_errors.h"

#include <fmt/format.h>
#include <grpcpp/support/status.h>

#include <array>

namespace qavo {
namespace {

// By code, OK (0) to UNAUTHENTICATED (16).
constexpr std::array<std::string_view, 17> kStatusCodeNames = {
    "OK",           "Canceled",          "Unknown",            "InvalidArgument", "DeadlineExceeded", "NotFound",
    "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",         "OutOfRange",
    "Unimplemented", "Internal",         "Unavailable",       "DataLoss",           "Unauthenticated"};

}  // namespace

Error StatusError(const grpc::Status& status) {
  return Error(status.error_message()).WithCode(status.error_code());
}

bool IsStatusError(const Error& err) {
  return err.code().has_value() && err.kind() == nullptr && err.cause() == nullptr;
}

Error ExtendGrpcErrMsg(const Error& err, std::string_view details) {
  Error extended(fmt::format("({}: {})", details, err.message()));
  if (IsStatusError(err)) return extended.WithCode(*err.code());
  return extended;
}

Error Wrap(const Error& err) { return Error(err.message()).WithCode(grpc::StatusCode::UNKNOWN); }

std::string StatusCodeName(int code) {
  if (code >= 0 && static_cast<std::size_t>(code) < kStatusCodeNames.size()) {
    return std::string(kStatusCodeNames[static_cast<std::size_t>(code)]);
  }
  return fmt::format("Code({})", code);
}

std::string StatusErrorText(const Error& err) {
  if (!IsStatusError(err)) return err.message();
  return fmt::format("rpc error: code = {} desc = {}", StatusCodeName(*err.code()), err.message());
}

bool IsConnectionError(const Error& err) {
  return IsStatusError(err) && *err.code() == grpc::StatusCode::UNAVAILABLE;
}

}  // namespace qavo
