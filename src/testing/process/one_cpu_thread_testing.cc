/*
 * Pins a new thread to its current CPU and runs the work there; the join makes `pinned` safe to
 * read afterwards.
 */
#include "testing/process/one_cpu_thread_testing.h"

#include <sched.h>

#include <cstddef>
#include <thread>

namespace qavo::test {

bool RunOnOneCpu(const std::function<void()>& work) {
  bool pinned = false;
  std::thread([&work, &pinned] {
    const int cpu = ::sched_getcpu();
    if (cpu < 0) return;
    // The set must reach bit `cpu`: CPU 5 needs 6 bits, counted from 0.
    const auto cpus = static_cast<std::size_t>(cpu) + 1;
    cpu_set_t* one = CPU_ALLOC(cpus);
    if (one == nullptr) return;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, one);
    CPU_SET_S(static_cast<std::size_t>(cpu), size, one);
    pinned = ::sched_setaffinity(0, size, one) == 0;
    CPU_FREE(one);
    if (pinned) work();
  }).join();
  return pinned;
}

}  // namespace qavo::test
