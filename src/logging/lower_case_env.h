// The value of an environment variable in lower case, as the switches that
// read words such as "Yes" or "TRUE" compare it. Nothing is trimmed.
//
// Thread-safety: safe from any thread while nothing changes the environment.
#pragma once

#include <optional>
#include <string>

namespace qavo {

// The value of `name` in lower case; nullopt when the variable is absent.
std::optional<std::string> LowerCaseEnv(const char* name);

}  // namespace qavo
