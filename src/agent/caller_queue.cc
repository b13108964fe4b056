#include "agent/caller_queue.h"

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>

#include "agent/call_queue.h"

namespace qavo {
namespace {

thread_local CallerQueue* open_queue = nullptr;

}  // namespace

CallerQueue::CallerQueue() : outer_(std::exchange(open_queue, this)) {}

CallerQueue::~CallerQueue() {
  while (in_flight_ > 0) RunNext();
  open_queue = outer_;
  // Only the wake-up, if any, is left to come back.
  queue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue_.Next(&tag, &ok)) {
  }
}

CallerQueue* CallerQueue::OfThisThread() { return open_queue; }

void CallerQueue::Ended() {
  std::lock_guard lock(mu_);
  ended_ = true;
  if (std::this_thread::get_id() == owner_) return;
  // The owner may be waiting for a call's end that will never come; the
  // alarm is set under the lock, so the owner, which reads ended_ under it
  // too, cannot close the queue before it is set.
  wake_ = std::make_unique<grpc::Alarm>();
  wake_->Set(&queue_, gpr_inf_past(GPR_CLOCK_MONOTONIC), this);
}

bool CallerQueue::Done() {
  if (in_flight_ > 0) return false;
  std::lock_guard lock(mu_);
  return ended_;
}

void CallerQueue::RunUntilEnded() {
  while (!Done()) RunNext();
}

void CallerQueue::RunNext() {
  void* tag = nullptr;
  bool ok = false;
  // The queue is shut down only as it closes, so a tag always comes.
  (void)queue_.Next(&tag, &ok);
  if (tag == this) return;  // the wake-up
  CallQueue::EndOnCaller(*static_cast<CallEnd*>(tag));
}

}  // namespace qavo
