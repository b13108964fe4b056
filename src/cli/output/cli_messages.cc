/*
 * Builds the outcome texts of commands. Each public form prepares its ending, such as "failed:
 * ..." or "success", and one helper puts the command and the argument before it, so all the forms
 * treat a blank argument alike.
 */
#include "cli/output/cli_messages.h"

#include "base/text/white_space.h"
#include "cli/client/controller_errors.h"

namespace qavo::cli {

namespace {

// "<command> (<argument>): <outcome>", or "<command>: <outcome>" for a
// blank argument.
std::string Outcome(std::string_view command, std::string_view argument, std::string_view outcome) {
  // The trim only decides whether the argument is blank; otherwise it is printed with its own
  // blanks, so " p1 " gives "( p1 )".
  if (TrimWhiteSpace(argument).empty()) return fmt::format("{}: {}", command, outcome);
  return fmt::format("{} ({}): {}", command, argument, outcome);
}

}  // namespace

Error FormatCliErrorText(std::string_view command, std::string_view argument, std::string_view message) {
  // The message goes in as a value, not as a format, so braces in it stay as they are.
  return Error(Outcome(command, argument, fmt::format("failed: {}", message)));
}

Error FormatCliError(std::string_view command, std::string_view argument, const Error& err) {
  const std::optional<std::string> status_message = StatusMessage(err);
  return FormatCliErrorText(command, argument, status_message ? *status_message : err.message());
}

std::string FormatCliSuccess(std::string_view command, std::string_view argument) {
  return Outcome(command, argument, "success");
}

std::string FormatCliWarningText(std::string_view command, std::string_view argument, std::string_view message) {
  return Outcome(command, argument, fmt::format("warning: {}", message));
}

}  // namespace qavo::cli
