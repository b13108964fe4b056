#include "base/async/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qavo {

constinit const ErrorKind kCanceled("context canceled");
constinit const ErrorKind kDeadlineExceeded("context deadline exceeded");

namespace {

// gRPC status codes of the two ways a context ends.
constexpr int kGrpcCancelled = 1;
constexpr int kGrpcDeadlineExceeded = 4;

const Error& ErrorOfEnd(const ErrorKind& reason) {
  static const Error canceled = Error::Of(kCanceled).WithCode(kGrpcCancelled);
  static const Error deadline_exceeded = Error::Of(kDeadlineExceeded).WithCode(kGrpcDeadlineExceeded);
  return &reason == &kCanceled ? canceled : deadline_exceeded;
}

// Now plus `duration`, held at the clock's limits instead of overflowing.
Context::Clock::time_point TimeAfter(std::chrono::nanoseconds duration) {
  const auto now = Context::Clock::now();
  if (duration > Context::Clock::time_point::max() - now) return Context::Clock::time_point::max();
  return now + std::chrono::duration_cast<Context::Clock::duration>(duration);
}

}  // namespace

struct Context::Scope {
  // Ends the scope for `reason`; only the first end counts.
  void End(const ErrorKind& reason) {
    const ErrorKind* none = nullptr;
    if (end_reason.compare_exchange_strong(none, &reason)) source.request_stop();
  }

  // Ends a child scope with its parent's reason when the parent ends.
  struct EndWithParent {
    Scope* child;
    void operator()() const { child->End(*child->parent->end_reason.load()); }
  };

  // The earliest deadline of this scope and its ancestors.
  std::optional<Clock::time_point> deadline;
  // Without a stop state for the background scope, which never ends.
  std::stop_source source;
  // kCanceled or kDeadlineExceeded once ended. Set before stop is
  // requested, so whoever sees the stop sees the reason.
  std::atomic<const ErrorKind*> end_reason{nullptr};
  // Kept alive by its children, so that an end still travels down a chain
  // whose middle contexts are gone.
  std::shared_ptr<const Scope> parent;
  // Registered on the parent's token; declared last so that it is removed
  // before the rest of the scope goes away.
  std::optional<std::stop_callback<EndWithParent>> parent_link;
};

struct Context::ValueNode {
  const void* key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const ValueNode> next;  // the enclosing value, or null
};

Context Context::Background() {
  static const std::shared_ptr<Scope> root = [] {
    auto scope = std::make_shared<Scope>();
    scope->source = std::stop_source(std::nostopstate);
    return scope;
  }();
  return Context(root, nullptr);
}

Context Context::WithCancel() const { return WithScope(std::nullopt); }

Context Context::WithTimeout(std::chrono::nanoseconds timeout) const { return WithDeadline(TimeAfter(timeout)); }

Context Context::WithDeadline(Clock::time_point deadline) const { return WithScope(deadline); }

Context Context::WithScope(std::optional<Clock::time_point> deadline) const {
  auto child = std::make_shared<Scope>();
  child->parent = scope_;
  child->deadline = scope_->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  if (scope_->source.stop_possible()) {
    child->parent_link.emplace(scope_->source.get_token(), Scope::EndWithParent{child.get()});
  }
  return Context(std::move(child), values_);
}

Context Context::WithValueNode(const void* key, std::shared_ptr<const void> value) const {
  Context child = WithCancel();
  child.values_ = std::make_shared<const ValueNode>(ValueNode{key, std::move(value), values_});
  return child;
}

const void* Context::FindValue(const void* key) const {
  for (const ValueNode* node = values_.get(); node != nullptr; node = node->next.get()) {
    if (node->key == key) return node->value.get();
  }
  return nullptr;
}

void Context::Cancel() const {
  if (scope_->source.stop_possible()) scope_->End(kCanceled);
}

std::optional<Error> Context::Err() const {
  if (const ErrorKind* reason = scope_->end_reason.load()) return ErrorOfEnd(*reason);
  if (!scope_->deadline || Clock::now() < *scope_->deadline) return std::nullopt;
  scope_->End(kDeadlineExceeded);
  return ErrorOfEnd(*scope_->end_reason.load());
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return scope_->deadline; }

std::stop_token Context::StopToken() const { return scope_->source.get_token(); }

bool Sleep(const Context& ctx, std::chrono::nanoseconds duration) {
  const Context::Clock::time_point until =
      std::min(TimeAfter(duration), ctx.Deadline().value_or(Context::Clock::time_point::max()));
  // Nothing to wait for: a wait whose time has passed already would still
  // hand the thread to the scheduler, and a zero pause between two steps
  // would cost a turn of every other thread on its core.
  if (until <= Context::Clock::now()) return !ctx.Done();
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing but a stop or the time wakes this wait.
  woken.wait_until(lock, ctx.StopToken(), until, [] { return false; });
  return !ctx.Done();
}

}  // namespace qavo
