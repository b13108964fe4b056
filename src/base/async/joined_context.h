// JoinedContext is a child of one context that also ends when a second
// one ends: an operation that belongs to its caller's call and to the
// service that runs it (a search that the caller's departure or the
// server's stop must end) runs under it. Its deadline, values and errors
// are the first context's; the second one only cancels it.
//
// Thread-safety: the context it holds is used from any thread; the object
// itself belongs to the scope that made it, and it must outlive every use
// of that context that the second context's end should reach.
#pragma once

#include <functional>
#include <stop_token>

#include "base/async/context.h"

namespace qavo {

class JoinedContext {
 public:
  JoinedContext(const Context& parent, const Context& also_ending_with);
  JoinedContext(const JoinedContext&) = delete;
  JoinedContext& operator=(const JoinedContext&) = delete;

  const Context& get() const { return ctx_; }

 private:
  Context ctx_;
  // Cancels ctx_ once the second context ends; runs at once if it has.
  std::stop_callback<std::function<void()>> link_;
};

}  // namespace qavo
