// qavo: the user's command-line tool.
#include "base/mutex_deadlock_detection.h"
#include "cli/tool_main.h"

int main(int argc, char** argv) {
  qavo::TurnOffMutexDeadlockDetection();
  return qavo::cli::RunTool(qavo::cli::CliType::USER, argc, argv);
}
