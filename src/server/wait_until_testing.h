// Test support: WaitUntil lets a test wait for something another thread
// does instead of sleeping for a guessed time: it asks `condition` a
// millisecond apart until it holds or `limit` has passed. Limits are
// generous, never a measure of speed.
//
// Thread-safety: plain function; `condition` runs on the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qavo::test {

// Whether `condition` held before `limit` passed; it is asked at least once.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qavo::test
