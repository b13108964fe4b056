// The test binary's entry point: raises the open-file limit before any test
// opens hundreds of listeners and channels.
#include <gmock/gmock.h>

#include <iostream>

#include "base/mutex_deadlock_detection.h"
#include "yorn-sim/fleet/open_file_limit.h"

int main(int argc, char** argv) {
  qavo::TurnOffMutexDeadlockDetection();
  if (auto raised = qavo::yornsim::RaiseOpenFileLimit(); !raised) {
    std::cerr << raised.error().message() << '\n';
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
