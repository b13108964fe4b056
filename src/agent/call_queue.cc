#include "agent/call_queue.h"

#include <thread>
#include <vector>

namespace qavo {
namespace {

class CallQueue {
 public:
  CallQueue() {
    for (std::size_t i = 0; i < kCallQueueThreads; ++i) {
      threads_.emplace_back([this] {
        void* tag = nullptr;
        // A call's tag comes back once, whether or not the call succeeded,
        // and always with ok set.
        bool ok = false;
        while (queue_.Next(&tag, &ok)) static_cast<CallEnd*>(tag)->Run();
      });
    }
  }

  // The threads end once the queue is shut down and drained.
  ~CallQueue() {
    queue_.Shutdown();
    threads_.clear();
  }

  grpc::CompletionQueue& queue() { return queue_; }

 private:
  grpc::CompletionQueue queue_;
  std::vector<std::jthread> threads_;
};

}  // namespace

grpc::CompletionQueue& SharedCallQueue() {
  static CallQueue shared;
  return shared.queue();
}

}  // namespace qavo
