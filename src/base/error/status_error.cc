/*
 * Decides whether an error by itself stands for a failed call, and renders such an error as text.
 * StatusErrorText tests the error first, then looks its code up in a table indexed by code.
 */
#include "base/error/status_error.h"

#include <array>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace qavo {
namespace {

// By code, OK (0) to UNAUTHENTICATED (16).
constexpr std::array<std::string_view, 17> kStatusCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

}  // namespace

bool IsStatusError(const Error& err) {
  return err.code().has_value() && err.kind() == nullptr && err.cause() == nullptr;
}

std::string StatusCodeName(int code) {
  // The bounds come first because the code is the index: 5 gives "NotFound", while 17 and -1 give
  // "Code(17)" and "Code(-1)".
  if (code >= 0 && static_cast<std::size_t>(code) < kStatusCodeNames.size()) {
    return std::string(kStatusCodeNames[static_cast<std::size_t>(code)]);
  }
  return fmt::format("Code({})", code);
}

std::string StatusErrorText(const Error& err) {
  if (!IsStatusError(err)) return err.message();
  return fmt::format("rpc error: code = {} desc = {}", StatusCodeName(*err.code()), err.message());
}

}  // namespace qavo
