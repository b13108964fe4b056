/*
 * Builds the functions that judge a command's argument count before it runs. Each factory returns
 * a closure that holds its limits by value, so the check can be stored in the command long after
 * the factory has returned. A check prints nothing: it returns an error whose text names the limit
 * and the count received, or the word taken for an unknown command.
 */
#include "cli/frame/argument_checks.h"

#include <fmt/format.h>

#include "base/text/quote.h"

namespace qavo::cli {

namespace {

Error UnknownCommand(const Command& command, std::string_view word) {
  return Error(fmt::format("unknown command {} for {}", Quote(word), Quote(command.CommandPath())));
}

}  // namespace

Command::ArgsCheck NoArgs() {
  return [](const Command& command, Command::Args args) -> Result<void> {
    if (!args.empty()) return Fail(UnknownCommand(command, args.front()));
    return {};
  };
}

Command::ArgsCheck ExactArgs(std::size_t count) {
  return [count](const Command&, Command::Args args) -> Result<void> {
    if (args.size() != count) return Fail(Error(fmt::format("accepts {} arg(s), received {}", count, args.size())));
    return {};
  };
}

Command::ArgsCheck MinimumArgs(std::size_t count) {
  return [count](const Command&, Command::Args args) -> Result<void> {
    if (args.size() < count) {
      return Fail(Error(fmt::format("requires at least {} arg(s), only received {}", count, args.size())));
    }
    return {};
  };
}

Command::ArgsCheck MaximumArgs(std::size_t count) {
  return [count](const Command&, Command::Args args) -> Result<void> {
    if (args.size() > count) {
      return Fail(Error(fmt::format("accepts at most {} arg(s), received {}", count, args.size())));
    }
    return {};
  };
}

// Both limits are included: with 1 and 2, one or two arguments pass, while none or three fail. A
// minimum above the maximum refuses every count.
Command::ArgsCheck RangeArgs(std::size_t minimum, std::size_t maximum) {
  return [minimum, maximum](const Command&, Command::Args args) -> Result<void> {
    if (args.size() < minimum || args.size() > maximum) {
      return Fail(Error(fmt::format("accepts between {} and {} arg(s), received {}", minimum, maximum, args.size())));
    }
    return {};
  };
}

Result<void> DefaultArgsCheck(const Command& command, Command::Args args) {
  // Below the root, extra words pass, so a group's action still runs when the word after it names
  // none of its entities.
  if (command.Parent() == nullptr && command.HasSubCommands() && !args.empty()) {
    return Fail(UnknownCommand(command, args.front()));
  }
  return {};
}

}  // namespace qavo::cli
