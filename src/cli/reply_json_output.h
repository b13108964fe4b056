// Printing a controller's reply in the reply JSON form (see json_output.h)
// as a command's whole output, followed by a line break.
//
// Thread-safety: as the run's output stream.
#pragma once

#include <string_view>

#include "base/error.h"
#include "cli/cmd_configs.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace qavo::cli {

// A reply that cannot be rendered is the failure of `command`, without an
// argument.
Result<void> PrintReplyJson(const CmdConfigs& config, std::string_view command, const google::protobuf::Message& reply);

}  // namespace qavo::cli
