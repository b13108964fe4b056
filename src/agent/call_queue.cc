#include "agent/call_queue.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>
#include <grpcpp/support/status.h>

#include "agent/caller_queue.h"
#include "agent/grpc_errors.h"

namespace qavo {

// One timer, from its start until its end has run: an alarm that the
// context's end or the queue's shutdown cancels. gRPC allows no cancel
// before the alarm is set, so a stop that comes first is only noted, and
// the timer then ends without setting it.
class CallQueue::PendingTimer final : public CallEnd {
 public:
  PendingTimer(const CallQueue& calls, const Context& ctx, Completion<void> done)
      : ctx_(ctx),
        closing_(calls.closing()),
        done_(std::move(done)),
        end_on_stop_(ctx.StopToken(), Wake{this}),
        end_on_shutdown_(closing_, Wake{this}) {}

  // Sets the alarm to ring at `at` on `queue`, unless the timer was stopped
  // already; returns whether it did.
  bool Set(grpc::CompletionQueue* queue, const gpr_timespec& at) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    alarm_.Set(queue, at, static_cast<CallEnd*>(this));
    set_ = true;
    return true;
  }

  void Run() override {
    // An alarm that rings at once can come back on another thread of the
    // queue while Set is still returning; Set's lock is the last it holds
    // the timer with.
    {
      const std::lock_guard lock(mu_);
    }
    std::unique_ptr<PendingTimer> owned(this);
    Result<void> outcome;
    if (std::optional<Error> ended = ctx_.Err()) {
      outcome = Fail(*std::move(ended));
    } else if (closing_.stop_requested()) {
      outcome = Fail(StatusError(grpc::Status(grpc::StatusCode::CANCELLED, "the agent calls are shutting down")));
    }
    Completion<void> done = std::move(done_);
    // The timer lets go of its context before its outcome is handed on.
    owned.reset();
    done(std::move(outcome));
  }

 private:
  struct Wake {
    PendingTimer* timer;
    void operator()() const { timer->Stop(); }
  };

  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // The alarm's tag then comes back at once.
    if (set_) alarm_.Cancel();
  }

  const Context ctx_;
  const std::stop_token closing_;
  Completion<void> done_;
  std::mutex mu_;
  bool stopped_ = false;  // guarded by mu_
  bool set_ = false;      // guarded by mu_
  grpc::Alarm alarm_;
  // Declared after the alarm they cancel, so that they go first.
  const std::stop_callback<Wake> end_on_stop_;
  const std::stop_callback<Wake> end_on_shutdown_;
};

namespace {

// The monotonic time, in gRPC's clock, `delay` from now or at the
// context's deadline, whichever comes first: a context's deadline stops
// nothing by itself.
gpr_timespec WakeTime(const Context& ctx, std::chrono::nanoseconds delay) {
  const Context::Clock::time_point now = Context::Clock::now();
  Context::Clock::time_point at = now + std::max(delay, std::chrono::nanoseconds::zero());
  if (const std::optional<Context::Clock::time_point> deadline = ctx.Deadline()) at = std::min(at, *deadline);
  const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(at - now, {}));
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_nanos(remaining.count(), GPR_TIMESPAN));
}

// The queue whose thread this is, if any.
thread_local const CallQueue* driven_queue = nullptr;

// The end running on this thread: whether its own call was counted, and
// whether it has started a call yet.
struct RunningEnd {
  bool counted = false;
  bool started = false;
};
thread_local RunningEnd running_end;

}  // namespace

CallQueue::CallQueue(std::size_t threads, std::size_t calls_per_thread) : calls_per_thread_(calls_per_thread) {
  threads_.emplace_back([this] { Drive(); });
  for (std::size_t rank = 1; rank < threads; ++rank) threads_.emplace_back([this, rank] { DriveWhileBusy(rank); });
}

CallQueue::~CallQueue() { Shutdown(); }

grpc::CompletionQueue* CallQueue::Starting(CallEnd& end) {
  CallerQueue* caller = CallerQueue::OfThisThread();
  if (caller == nullptr) {
    Count(end);
    return &queue_;
  }
  end.started_on_ = this;
  end.caller_ = caller;
  caller->CallStarted();
  {
    const std::lock_guard lock(callers_mu_);
    ++on_callers_;
  }
  return caller->completion_queue();
}

void CallQueue::Count(CallEnd& end) {
  if (driven_queue != this) return;
  // An end's first call carries on its own (the operation after its
  // version check, a chain's next link) and counts only if the end's call
  // did; every further call is work the end added.
  const bool continues = !std::exchange(running_end.started, true);
  if (continues && !running_end.counted) return;
  end.counted_ = true;
  const std::size_t started = counted_in_flight_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (started <= calls_per_thread_ || (started - 1) % calls_per_thread_ != 0) return;
  // A thread's share has just been exceeded. Taking the lock orders this
  // with a thread that has just found itself not wanted and is about to
  // wait.
  {
    const std::lock_guard lock(busy_mu_);
  }
  busy_.notify_all();
}

// A call's tag comes back once, whether or not the call succeeded, and
// always with ok set. A timer's comes back once too, with ok unset when its
// alarm was cancelled, which the timer knows already.
void CallQueue::End(void* tag) {
  auto* end = static_cast<CallEnd*>(tag);
  if (end->caller_ != nullptr) return EndOnCaller(*end);
  const bool counted = end->counted_;
  // A timer that could not be set ends inside the end that started it.
  const RunningEnd outer = std::exchange(running_end, {.counted = counted, .started = false});
  end->Run();  // which lets go of the end
  running_end = outer;
  if (counted) counted_in_flight_.fetch_sub(1, std::memory_order_relaxed);
}

void CallQueue::EndOnCaller(CallEnd& end) {
  CallQueue& started_on = *end.started_on_;
  CallerQueue& caller = *end.caller_;
  end.Run();  // which lets go of the end
  caller.CallEnded();
  // Notified under the lock: a shutdown that waits for this end cannot
  // return, and the queue go, before this is done with it.
  const std::lock_guard lock(started_on.callers_mu_);
  if (--started_on.on_callers_ == 0) started_on.callers_done_.notify_all();
}

void CallQueue::Drive() {
  driven_queue = this;
  void* tag = nullptr;
  bool ok = false;
  while (queue_.Next(&tag, &ok)) End(tag);
}

void CallQueue::DriveWhileBusy(std::size_t rank) {
  // On a quiet queue, how often a polling thread looks again whether it is
  // still wanted.
  constexpr auto kIdlePoll = std::chrono::milliseconds(20);
  driven_queue = this;
  const std::stop_token closing = closing_.get_token();
  void* tag = nullptr;
  bool ok = false;
  for (;;) {
    {
      // Once the queue is shutting down, the first thread drains it.
      std::unique_lock lock(busy_mu_);
      if (!busy_.wait(lock, closing, [&] { return Busy(rank); })) return;
    }
    do {
      switch (queue_.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + kIdlePoll)) {
        case grpc::CompletionQueue::SHUTDOWN:
          return;
        case grpc::CompletionQueue::GOT_EVENT:
          End(tag);
          break;
        case grpc::CompletionQueue::TIMEOUT:
          break;
      }
    } while (Busy(rank));
  }
}

void CallQueue::StartTimer(const Context& ctx, std::chrono::nanoseconds delay, Completion<void> done) {
  auto* timer = new PendingTimer(*this, ctx, std::move(done));
  const gpr_timespec at = WakeTime(ctx, delay);
  bool set = false;
  StartOn(*timer, [&](grpc::CompletionQueue* queue) { set = timer->Set(queue, at); });
  if (set) return;
  // No alarm was set, so no tag comes back: it ends here, outside the
  // start's lock, as its completion may start more.
  End(timer);
}

void CallQueue::Shutdown() {
  {
    std::unique_lock lock(state_mu_);
    if (closing_.stop_requested()) {
      lock.unlock();
    } else {
      // Cancelling ends every call and timer in flight promptly; the queue
      // then drains by itself.
      closing_.request_stop();
      queue_.Shutdown();
    }
  }
  {
    std::lock_guard lock(join_mu_);
    threads_.clear();
  }
  // The calls that waiting threads drive were cancelled with the others;
  // their threads run their ends.
  std::unique_lock lock(callers_mu_);
  callers_done_.wait(lock, [this] { return on_callers_ == 0; });
}

}  // namespace qavo
