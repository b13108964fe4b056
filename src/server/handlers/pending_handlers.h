// The answer of a method whose handler does not exist: "method <name> not
// implemented", of the not-implemented kind, which the error mapping sends
// as UNIMPLEMENTED.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include "base/error/error.h"

namespace qavo {

Error MethodNotImplemented(std::string_view method);

}  // namespace qavo
