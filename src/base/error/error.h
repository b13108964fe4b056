// Error is the value every fallible operation returns: a message, at most one
// wrapped cause, an optional kind and an optional gRPC status code.
//
// A message that wraps a cause already contains the cause's text (the caller
// formats it in); the cause is kept so that `Is` can find its kind through
// any number of wrapping layers. The status code is the code of the failed
// remote call the error came from, kept across wrapping.
//
// Error and Result are [[nodiscard]]: an error dropped by accident is a
// failure reported as success.
//
// Thread-safety: immutable value; copies share one heap node and may be used
// from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error_kind.h"

namespace qavo {

class [[nodiscard]] Error {
 public:
  // A plain error with no kind and no cause.
  explicit Error(std::string message);

  // The error that stands for a kind itself: its message is the kind's text.
  static Error Of(const ErrorKind& kind);
  // An error whose message is `message`, wrapping `cause`.
  static Error Wrap(std::string message, const Error& cause);

  // A copy of this error that carries a gRPC status code.
  Error WithCode(int code) const;

  const std::string& message() const { return node_->message; }
  const ErrorKind* kind() const { return node_->kind; }
  // The wrapped error, or null.
  const Error* cause() const { return node_->cause.get(); }
  // The status code of this error or, failing that, of the nearest cause
  // that has one.
  std::optional<int> code() const;

 private:
  struct Node {
    std::string message;
    const ErrorKind* kind = nullptr;
    // A pointer, not an optional: Error is incomplete inside its own class.
    std::shared_ptr<const Error> cause;
    std::optional<int> code;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

// Whether `err` or any error it wraps is of `kind`.
bool Is(const Error& err, const ErrorKind& kind);

// A value or the error that kept it from being made. Unlike a plain
// std::expected, a Result may not be dropped unlooked-at: a caller that
// really does not care says so with a cast to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

// `return Fail(err);` from a function returning Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace qavo
