// Reading a whole file, with failures named the way the system's messages
// quote them ("open <path>: no such file or directory").
//
// Thread-safety: a pure function, apart from the file it reads.
#pragma once

#include <string>

#include "base/error/error.h"

namespace qavo {

// The whole content of the file at `path`.
Result<std::string> ReadFile(const std::string& path);

}  // namespace qavo
