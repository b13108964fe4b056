// qavo-server: the controller's program.
#include <span>
#include <string>
#include <vector>

#include "base/build_version.h"
#include "base/mutex_deadlock_detection.h"
#include "server/startup/server_start.h"

int main(int argc, char** argv) {
  qavo::TurnOffMutexDeadlockDetection();
  // Each argument is copied into its own string at the same index, so a program name in argv[0]
  // stays first.
  const std::vector<std::string> arguments(argv, argv + argc);
  return qavo::ServerMain(qavo::kVersion, arguments);
}
