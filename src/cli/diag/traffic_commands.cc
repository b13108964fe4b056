/*
 * Builds a command group whose four leaves each pass two arguments to one Client call.
 * NewTrafficCommand gives every leaf the same shape, and its action comes either from ShowSummary,
 * which prints the returned status, or from Change, which prints nothing on success. A pointer to
 * a Client method selects the call, so calls of one signature share one action. The actions hold
 * the configs by reference, so the configs must outlive the commands.
 */
#include "cli/diag/traffic_commands.h"

#include <string>
#include <utility>

#include "cli/frame/argument_checks.h"
#include "cli/frame/reported_failure.h"

namespace qavo::cli {

namespace {

using StatusQuery = Result<fabric::TrafficStatus> (Client::*)(const Context&, std::string_view, std::string_view);
using TrafficChange = Result<void> (Client::*)(const Context&, std::string_view, std::string_view);

std::unique_ptr<Command> NewTrafficCommand(std::string word, std::string short_help, Command::Action action) {
  auto command = std::make_unique<Command>(std::move(word) + " <allocation_id> <partition_id>");
  // The actions index args[0] and args[1] without a check of their own and rely on ExactArgs(2)
  // for it.
  command->SetShort(std::move(short_help)).SetArgsCheck(ExactArgs(2)).SetAction(std::move(action));
  return command;
}

Command::Action ShowSummary(CmdConfigs& config, StatusQuery query) {
  return [&config, query](Command&, Command::Args args) -> Result<void> {
    // The client is read from the configs when the action runs, not when the command is built.
    // Only a failed call fails the command: a status whose summary reports failed traffic is
    // printed and counts as success.
    const Result<fabric::TrafficStatus> status = ((*config.client).*query)(config.ctx, args[0], args[1]);
    if (!status) return Fail(ReportFailure(config.Err(), status.error()));
    config.Out() << status->Summary();
    return {};
  };
}

Command::Action Change(CmdConfigs& config, TrafficChange change) {
  return [&config, change](Command&, Command::Args args) -> Result<void> {
    if (Result<void> changed = ((*config.client).*change)(config.ctx, args[0], args[1]); !changed) {
      return Fail(ReportFailure(config.Err(), changed.error()));
    }
    return {};
  };
}

}  // namespace

std::unique_ptr<Command> NewDiagTrafficCommand(CmdConfigs& config) {
  auto traffic = std::make_unique<Command>("traffic");
  traffic->SetShort("Manage execution of the traffic test program");
  traffic->AddCommand(NewTrafficCommand("run", "Run traffic on a partition and wait for completion",
                                        ShowSummary(config, &Client::RunTraffic)));
  traffic->AddCommand(NewTrafficCommand("begin", "Begin the traffic test program on a partition",
                                        Change(config, &Client::BeginTraffic)));
  traffic->AddCommand(NewTrafficCommand("status", "Show the status of a traffic test on a partition",
                                        ShowSummary(config, &Client::GetTrafficStatus)));
  traffic->AddCommand(NewTrafficCommand("stop", "Stop traffic on a partition and wait for completion",
                                        Change(config, &Client::StopTraffic)));
  return traffic;
}

}  // namespace qavo::cli
