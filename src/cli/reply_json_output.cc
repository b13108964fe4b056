/*
 * Renders the whole reply to a string before writing, so a failed rendering leaves the output
 * stream untouched and returns an error.
 */
#include "cli/reply_json_output.h"

#include "cli/cli_messages.h"
#include "cli/json_output.h"

namespace qavo::cli {

Result<void> PrintReplyJson(const CmdConfigs& config, std::string_view command,
                            const google::protobuf::Message& reply) {
  const Result<std::string> json = ToJSON(reply);
  if (!json) return Fail(FormatCliError(command, "", json.error()));
  config.Out() << *json << "\n";
  return {};
}

}  // namespace qavo::cli
