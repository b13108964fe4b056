#include "cli/frame/cli_type.h"

namespace qavo::cli {

std::string_view CliTypeText(CliType type) {
  switch (type) {
    case CliType::USER:
      return "qavo";
    case CliType::ADMIN:
      // The administrator's tool checks its version as the controller's.
      return "qavo-server";
  }
  return "?";
}

}  // namespace qavo::cli
