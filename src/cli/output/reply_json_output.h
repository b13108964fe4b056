// Printing a JSON text, above all a controller's reply in the reply JSON
// form (see json_output.h), as a command's whole output, followed by a line
// break.
//
// Thread-safety: as the run's output stream.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"
#include "cli/frame/cmd_configs.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace qavo::cli {

// The JSON text and a line break; a text that could not be made fails with
// its own error.
Result<void> PrintJson(const CmdConfigs& config, const Result<std::string>& json);

// A reply that cannot be rendered is the failure of `command`, without an
// argument.
Result<void> PrintReplyJson(const CmdConfigs& config, std::string_view command, const google::protobuf::Message& reply);

}  // namespace qavo::cli
