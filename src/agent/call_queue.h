// The gRPC completion queue that every agent call is made on. A call in
// gRPC's asynchronous form ends by coming back as a tag on its queue; a few
// threads of the queue's own drive it, and the tag of each call is its
// CallEnd, which one of them runs. One thread can thus start thousands of
// calls and hold none of them, and a thread that waits for its call sleeps
// until the call's end wakes it: the calls' work runs on the queue's
// threads, not on every waiting thread, and apart from gRPC's own callback
// threads, which serve the process's callback services.
//
// Thread-safety: calls may be started on the queue from any thread.
#pragma once

#include <cstddef>

#include <grpcpp/completion_queue.h>

namespace qavo {

// The end of a started call: runs once the call's tag has come back.
class CallEnd {
 public:
  // Runs on a thread of the queue; must not wait for other calls, whose
  // ends may need that thread.
  virtual void Run() = 0;

 protected:
  ~CallEnd() = default;
};

// The queue; every tag on it is a CallEnd. Made, with its threads, on first
// use; shut down and drained, and its threads joined, at the process's end.
grpc::CompletionQueue& SharedCallQueue();

// The threads of the queue. Ends are short (a log record and a hand-off);
// a few threads keep up with thousands of calls without contending for
// the queue.
inline constexpr std::size_t kCallQueueThreads = 4;

}  // namespace qavo
