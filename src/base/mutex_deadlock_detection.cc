/*
 * Turns absl's lock-order tracking off for the whole process.
 */
#include "base/mutex_deadlock_detection.h"

#include <absl/synchronization/mutex.h>

namespace qavo {

void TurnOffMutexDeadlockDetection() { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

}  // namespace qavo
