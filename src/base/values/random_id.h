// Short random identifiers, such as the identifier of a request: 4 bytes
// from the cryptographic random source as 8 lower-case hexadecimal digits,
// after a prefix and a hyphen when a prefix is given ("req-1a2b3c4d").
// They are not guaranteed to be unique.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace qavo {

// Fails only when the random source fails.
Result<std::string> GenerateWithPrefix(std::string_view prefix);

}  // namespace qavo
