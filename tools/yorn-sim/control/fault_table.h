// The faults injected into the simulated machines: per machine and method a
// rule that answers with an error status, answers late, never answers until
// the caller gives up, or answers with a reply of another shape
// (reply_shape.h), optionally for the first N calls only.
//
// A rule for method "*" covers every method of its machine that has no rule
// of its own (or whose own rule is used up).
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yorn-sim/control/reply_shape.h"

namespace qavo::yornsim {

inline constexpr std::string_view kEveryMethod = "*";

struct FaultRule {
  std::string machine;
  // "Service/Method" (see agent_methods.h) or kEveryMethod.
  std::string method;
  // A gRPC status code; 0 (OK) answers with the model's reply.
  int code = 0;
  std::string message;
  std::chrono::milliseconds delay{0};
  // Never answer; the call ends when the caller cancels it or its deadline
  // passes.
  bool hang = false;
  // The rule applies to this many calls after it is set; 0 for every call.
  uint32_t times = 0;
  // What the answer's reply looks like; empty for the machine's own.
  ReplyShapeSpec shape;
};

// A rule together with how many calls it has met.
struct FaultRuleState {
  FaultRule rule;
  // The rule's shape compiled for its method's reply; null for none.
  std::shared_ptr<const ReplyShape> shape;
  uint32_t applied = 0;
};

// What to do with one call.
struct FaultAction {
  bool hang = false;
  std::chrono::milliseconds delay{0};
  // Set when the call is to fail with this code and message.
  std::optional<std::pair<int, std::string>> error;
  // Set when the reply is to be shaped.
  std::shared_ptr<const ReplyShape> shape;
};

class FaultTable {
 public:
  // Adds `rule`, replacing the rule of the same machine and method; `shape`
  // is its reply shape compiled for its method.
  void Set(FaultRule rule, std::shared_ptr<const ReplyShape> shape = nullptr);
  // Removes the rule of one machine and method; false when there was none.
  bool Remove(std::string_view machine, std::string_view method);
  void Clear();
  std::vector<FaultRuleState> List() const;

  // The action for one call of `method` (in "Service/Method" form) of
  // `machine`; counts the call against the rule that decides it.
  FaultAction Decide(std::string_view machine, std::string_view method);

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mu_;
  std::map<Key, FaultRuleState> rules_;
  // Lets calls skip the lock while no rule is set, the common case.
  std::atomic<bool> empty_{true};
};

}  // namespace qavo::yornsim
