// Errors of controller calls as the tools see them. A failed call gives a
// status error: its text is the transport's full text, "rpc error: code =
// NotFound desc = <message>", it carries the status code, and the status
// message stays readable on its own, since commands show only that.
//
// The controller reports every failure of its own under the code Unknown;
// UnWrap turns such an error into a plain error whose text is the
// controller's message, so that ordinary failures reach the user as the
// controller wrote them.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace qavo::cli {

// The status error of a call that failed with `code` and `message`.
Error ControllerStatusError(int code, std::string_view message);

// The status message of a status error; nullopt for any other error.
std::optional<std::string> StatusMessage(const Error& err);

// A status error of code Unknown as a plain error of its message; any other
// error unchanged.
Error UnWrap(const Error& err);

// Whether `err` is a status error of code Unimplemented.
bool IsUnimplemented(const Error& err);

}  // namespace qavo::cli
