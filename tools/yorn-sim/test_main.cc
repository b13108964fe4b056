// The test binary's entry point: raises the open-file limit before any test
// opens hundreds of listeners and channels.
#include <gmock/gmock.h>

#include <iostream>

#include "yorn-sim/open_file_limit.h"

int main(int argc, char** argv) {
  if (auto raised = qavo::yornsim::RaiseOpenFileLimit(); !raised) {
    std::cerr << raised.error().message() << '\n';
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
