// A Context carries what an operation inherits from its caller: a deadline,
// a cancellation signal and a chain of values (such as the call's logger).
//
// Contexts form a tree. A derived context ends when its parent ends, when its
// own deadline passes or when it is cancelled itself; cancelling a derived
// context never touches its parent. A context that has ended reports why
// through Err(): "context canceled" or "context deadline exceeded".
//
// There are no timer threads: a passed deadline is noticed by whoever checks
// (Done, Err) and by Sleep's timed wait. Code that hands the context on to
// another runtime maps it through Deadline() and StopToken().
//
// Thread-safety: Context is a cheap handle to shared state; every method is
// const and may be called from any thread at any time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/error/error.h"
#include "base/error/error_kind.h"

namespace qavo {

// The kinds of the errors an ended context reports.
extern const ErrorKind kCanceled;
extern const ErrorKind kDeadlineExceeded;

// The key of one context value of type T. Keys are static objects compared
// by address, like error kinds; the name is for people reading the code.
template <typename T>
class ContextKey {
 public:
  constexpr explicit ContextKey(std::string_view name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;

  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: no deadline, no values, never ends.
  static Context Background();

  // A child that can be cancelled on its own.
  Context WithCancel() const;
  // A child that ends after `timeout` at the latest.
  Context WithTimeout(std::chrono::nanoseconds timeout) const;
  // A child that ends at `deadline` at the latest.
  Context WithDeadline(Clock::time_point deadline) const;
  // A child that carries `value` under `key`; it ends with this context.
  // Like every child it can be cancelled without touching this context.
  template <typename T>
  Context WithValue(const ContextKey<T>& key, T value) const;

  // Ends this context and every context derived from it. Does nothing on
  // the background context or on a context that has ended already.
  void Cancel() const;

  bool Done() const { return Err().has_value(); }
  // Why the context ended, or nothing while it runs.
  std::optional<Error> Err() const;

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;
  // A token on which stop is requested when the context is cancelled (by
  // itself or an ancestor) or is seen past its deadline.
  std::stop_token StopToken() const;

  // The value stored under `key` by this context or its nearest ancestor
  // that has one, or null. Valid as long as any context holding it lives.
  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

 private:
  struct Scope;
  struct ValueNode;

  Context(std::shared_ptr<Scope> scope, std::shared_ptr<const ValueNode> values)
      : scope_(std::move(scope)), values_(std::move(values)) {}

  Context WithScope(std::optional<Clock::time_point> deadline) const;
  Context WithValueNode(const void* key, std::shared_ptr<const void> value) const;
  const void* FindValue(const void* key) const;

  // This context's deadline and cancellation; each derived context has its
  // own, linked to its parent's.
  std::shared_ptr<Scope> scope_;
  // The innermost value; null when the context carries none.
  std::shared_ptr<const ValueNode> values_;
};

template <typename T>
Context Context::WithValue(const ContextKey<T>& key, T value) const {
  return WithValueNode(&key, std::make_shared<const T>(std::move(value)));
}

// Waits `duration` or until the context ends, whichever comes first.
// Returns true when the full duration passed, false when the context ended.
bool Sleep(const Context& ctx, std::chrono::nanoseconds duration);

}  // namespace qavo
