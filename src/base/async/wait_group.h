// WaitGroup counts tasks under way and lets one caller wait until none is
// left. The wait is a BlockingRegion: a task of an executor that
// waits for the tasks it started gives its slot up meanwhile.
//
// Thread-safety: Add, Done and Wait may be called from any thread. Done
// touches the group for the last time before Wait can return, so the group
// may be destroyed as soon as Wait returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace qavo {

class WaitGroup {
 public:
  void Add(std::size_t tasks = 1);
  void Done();
  // Returns when every task added so far, and every task added before the
  // count reached zero, is done.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable none_left_;
  std::size_t pending_ = 0;  // guarded by mu_
};

}  // namespace qavo
