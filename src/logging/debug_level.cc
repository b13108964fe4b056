/*
 * Compares the whole lower-cased text of DEBUG with fixed words; an unset variable counts as empty
 * and falls through to 0.
 */
#include "logging/debug_level.h"

#include <string>

#include "logging/lower_case_env.h"

namespace qavo {

int GetDebugVerbosityLevel() {
  const std::string level = LowerCaseEnv("DEBUG").value_or("");
  if (level == "1" || level == "y" || level == "yes" || level == "true") return 1;
  if (level == "2") return 2;
  if (level == "3") return 3;
  if (level == "4") return 4;
  return 0;
}

bool IsDebug() { return GetDebugVerbosityLevel() != 0; }

}  // namespace qavo
