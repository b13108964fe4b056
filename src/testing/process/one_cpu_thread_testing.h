// Test support: work run on a thread of its own pinned to one CPU, for tests
// of what reads the calling thread's affinity mask. Only that thread is
// pinned: the test binary's other threads keep their masks, and nothing is
// left to put back, as the thread ends with the work.
//
// Thread-safety: any thread may call it.
#pragma once

#include <functional>

namespace qavo::test {

// Runs `work` on a new thread pinned to the CPU that thread starts on, and
// returns once it has ended; false, without running `work`, when the thread
// could not be pinned.
bool RunOnOneCpu(const std::function<void()>& work);

}  // namespace qavo::test
