// DeferredSteps holds the clean-up steps a test arranges as it goes (a
// detach once its attach is tried, a teardown once a link is judged) and
// runs them when it goes out of scope, last arranged first, on every way
// out of the test. Steps report nothing: a clean-up that fails leaves the
// machines as they are.
//
// Thread-safety: one owner; not for sharing between threads.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace qavo {

class DeferredSteps {
 public:
  DeferredSteps() = default;
  ~DeferredSteps() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
  }
  DeferredSteps(const DeferredSteps&) = delete;
  DeferredSteps& operator=(const DeferredSteps&) = delete;

  void Arrange(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

}  // namespace qavo
