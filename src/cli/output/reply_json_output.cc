/*
 * Writes JSON texts to the run's output stream. The text is made in full before anything is
 * written, so a failed rendering leaves the output empty.
 */
#include "cli/output/reply_json_output.h"

#include "cli/output/cli_messages.h"
#include "cli/output/json_output.h"

namespace qavo::cli {

Result<void> PrintJson(const CmdConfigs& config, const Result<std::string>& json) {
  if (!json) return Fail(json.error());
  config.Out() << *json << "\n";
  return {};
}

Result<void> PrintReplyJson(const CmdConfigs& config, std::string_view command,
                            const google::protobuf::Message& reply) {
  const Result<std::string> json = ToJSON(reply);
  // Wrapped here because PrintJson would pass the error on without the command's name.
  if (!json) return Fail(FormatCliError(command, "", json.error()));
  return PrintJson(config, json);
}

}  // namespace qavo::cli
