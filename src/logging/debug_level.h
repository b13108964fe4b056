// The debug verbosity of the process, set by the environment variable DEBUG:
// "1", "y", "yes" or "true" in any case give level 1, "2" to "4" those
// levels, and every other text (the empty text, untrimmed blanks included)
// gives 0. The variable is read at every call, so a change of DEBUG takes
// effect at once.
//
// Thread-safety: safe to call from any thread, as long as nothing changes
// the environment at the same time (setenv is not thread-safe).
#pragma once

namespace qavo {

// The level, 0 to 4, that DEBUG sets.
int GetDebugVerbosityLevel();

// Whether DEBUG sets any level above 0.
bool IsDebug();

}  // namespace qavo
