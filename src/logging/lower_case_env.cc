/*
 * Lower-cases a private copy of the variable byte by byte, so the environment itself stays as it
 * was.
 */
#include "logging/lower_case_env.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qavo {

std::optional<std::string> LowerCaseEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string lower(value);
  // tolower is undefined for negative values other than EOF, hence unsigned char.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

}  // namespace qavo
