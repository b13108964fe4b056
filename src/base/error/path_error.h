// PathError names a failed file-system call the way the system's messages
// quote it: "<operation> <path>: <reason>", e.g.
// "open /certs/server/qavo-ca.cert: file exists".
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include "base/error/error.h"

namespace qavo {

// `error_number` is the errno of the failed call.
Error PathError(std::string_view operation, std::string_view path, int error_number);

}  // namespace qavo
