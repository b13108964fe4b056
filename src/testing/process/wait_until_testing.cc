/*
 * Polls a condition against a steady-clock deadline, which changes to the wall clock do not shift.
 */
#include "testing/process/wait_until_testing.h"

#include <thread>

namespace qavo::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Tested only after the condition fails.
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qavo::test
