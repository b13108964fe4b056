// The message forms with which every command of the tools reports its
// outcome: "<command> (<argument>): failed: <message>", "... : success" and
// "... : warning: <message>", each without the parenthesised argument when
// the argument is blank. The command words name the command ("create
// partition"); the argument is usually the entity the command acted on.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error/error.h"

namespace qavo::cli {

// The failure of `command` on `argument` with the message `message`.
Error FormatCliErrorText(std::string_view command, std::string_view argument, std::string_view message);

// The failure with a message formatted from `format` and `values`.
template <typename... T>
Error FormatCliErrorf(std::string_view command, std::string_view argument, fmt::format_string<T...> format,
                      T&&... values) {
  return FormatCliErrorText(command, argument, fmt::format(format, std::forward<T>(values)...));
}

// The failure whose message is the controller's status message when `err`
// came from the controller, else the error's full text; never read as a
// format.
Error FormatCliError(std::string_view command, std::string_view argument, const Error& err);

std::string FormatCliSuccess(std::string_view command, std::string_view argument);

std::string FormatCliWarningText(std::string_view command, std::string_view argument, std::string_view message);

template <typename... T>
std::string FormatCliWarning(std::string_view command, std::string_view argument, fmt::format_string<T...> format,
                             T&&... values) {
  return FormatCliWarningText(command, argument, fmt::format(format, std::forward<T>(values)...));
}

}  // namespace qavo::cli
