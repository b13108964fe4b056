#include "agent/call_queue.h"

#include <utility>

namespace qavo {

CallQueue::CallQueue(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      void* tag = nullptr;
      // A call's tag comes back once, whether or not the call succeeded,
      // and always with ok set.
      bool ok = false;
      while (queue_.Next(&tag, &ok)) static_cast<CallEnd*>(tag)->Run();
    });
  }
}

CallQueue::~CallQueue() { Shutdown(); }

void CallQueue::Shutdown() {
  {
    std::unique_lock lock(state_mu_);
    if (closing_.stop_requested()) {
      lock.unlock();
    } else {
      // Cancelling ends every call in flight promptly; the queue then
      // drains by itself.
      closing_.request_stop();
      queue_.Shutdown();
    }
  }
  std::lock_guard lock(join_mu_);
  threads_.clear();
}

}  // namespace qavo
