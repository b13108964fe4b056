// Paths below the user's home folder, the folder named by HOME. When HOME
// is unset or empty the path is taken relative to the working directory
// instead.
//
// Thread-safety: safe while nothing changes the environment.
#pragma once

#include <string>
#include <string_view>

namespace qavo::cli {

// HOME joined with `name`, or `name` alone without a home folder.
std::string InHomeFolder(std::string_view name);

}  // namespace qavo::cli
