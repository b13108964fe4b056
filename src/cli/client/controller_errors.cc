/*
 * Builds and recognises the errors of failed calls. ControllerStatusError stores the bare message
 * as the cause of an error that has the full text and the code. StatusMessage recognises such an
 * error by building that text again, and UnWrap and IsUnimplemented rely on it, so both sides must
 * keep using StatusText.
 */
#include "cli/client/controller_errors.h"

#include <array>

#include <fmt/format.h>
#include <grpcpp/support/status_code_enum.h>

namespace qavo::cli {

namespace {

// The names the transport gives its status codes in error texts.
std::string CodeName(int code) {
  // Indexed by the numeric status code, so the order is fixed: 5 gives NotFound and 16
  // Unauthenticated, while 17 falls through to "Code(17)".
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  if (code >= 0 && static_cast<std::size_t>(code) < kNames.size()) return std::string(kNames[code]);
  return fmt::format("Code({})", code);
}

std::string StatusText(int code, std::string_view message) {
  return fmt::format("rpc error: code = {} desc = {}", CodeName(code), message);
}

}  // namespace

Error ControllerStatusError(int code, std::string_view message) {
  return Error::Wrap(StatusText(code, message), Error(std::string(message))).WithCode(code);
}

std::optional<std::string> StatusMessage(const Error& err) {
  const std::optional<int> code = err.code();
  // An error that wraps a status error under other text fails this comparison, even if it carries
  // the code.
  if (!code || err.cause() == nullptr || err.message() != StatusText(*code, err.cause()->message())) {
    return std::nullopt;
  }
  return err.cause()->message();
}

Error UnWrap(const Error& err) {
  if (err.code() == grpc::StatusCode::UNKNOWN) {
    if (std::optional<std::string> message = StatusMessage(err)) return Error(std::move(*message));
  }
  return err;
}

bool IsUnimplemented(const Error& err) {
  return StatusMessage(err).has_value() && err.code() == grpc::StatusCode::UNIMPLEMENTED;
}

}  // namespace qavo::cli
