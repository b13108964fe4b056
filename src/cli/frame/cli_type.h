// The mode a tool runs in: `qavo` runs in user mode, `qavo-admin` in
// administrator mode. The mode decides which commands exist, the default
// user identity, and the name under which the tool's version is checked
// against the controller's.
//
// Thread-safety: constants and pure functions.
#pragma once

#include <string_view>

namespace qavo::cli {

enum class CliType { USER = 0, ADMIN = 1 };

// "qavo" for USER, "qavo-server" for ADMIN, "?" for any other value.
std::string_view CliTypeText(CliType type);

}  // namespace qavo::cli
