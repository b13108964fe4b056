// WaitUntil lets a test wait for something another thread or process does,
// instead of sleeping for a guessed time: it asks `condition` again and
// again, a millisecond apart, until it holds or `limit` has passed. Limits
// are generous ("well before the time-out"), never a measure of speed.
//
//   ASSERT_TRUE(WaitUntil([&] { return !log.Events("started").empty(); }, 30s));
//
// Thread-safety: plain function; `condition` runs on the calling thread.
#pragma once

#include <chrono>
#include <functional>

namespace qavo::test {

// Whether `condition` held before `limit` passed; it is asked at least once.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace qavo::test
