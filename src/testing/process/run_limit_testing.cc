#include "testing/process/run_limit_testing.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qavo::test {

RunLimit::RunLimit(std::string run, std::chrono::milliseconds limit)
    : watch_([this, run = std::move(run), limit] {
        std::unique_lock lock(mutex_);
        if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
        // The run still holds its thread: nothing can end it but the end of
        // the process.
        std::fprintf(stderr, "FAILED: %s did not end within %lld ms\n", run.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }) {}

RunLimit::~RunLimit() {
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_one();
  watch_.join();
}

}  // namespace qavo::test
