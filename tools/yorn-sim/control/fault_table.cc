/*
 * Holds fault rules in a map keyed by machine and method, and picks the one that answers a call.
 * Set, Remove and Clear update empty_ under the same lock as the map, which lets Decide return at
 * once while there are no rules. Decide also counts the call, so asking twice uses up two of a
 * limited rule's calls.
 */
#include "yorn-sim/control/fault_table.h"

namespace qavo::yornsim {
namespace {

// With times 2, the rule still applies at applied 0 and 1 and is used up at 2; with times 0 it is
// never used up.
bool UsedUp(const FaultRuleState& state) { return state.rule.times != 0 && state.applied >= state.rule.times; }

}  // namespace

void FaultTable::Set(FaultRule rule, std::shared_ptr<const ReplyShape> shape) {
  std::lock_guard lock(mu_);
  // Copies both names before the next line moves the rule they come from.
  Key key{rule.machine, rule.method};
  rules_.insert_or_assign(std::move(key), FaultRuleState{std::move(rule), std::move(shape), 0});
  empty_ = false;
}

bool FaultTable::Remove(std::string_view machine, std::string_view method) {
  std::lock_guard lock(mu_);
  bool removed = rules_.erase(Key{std::string(machine), std::string(method)}) > 0;
  empty_ = rules_.empty();
  return removed;
}

void FaultTable::Clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
  empty_ = true;
}

std::vector<FaultRuleState> FaultTable::List() const {
  std::lock_guard lock(mu_);
  std::vector<FaultRuleState> list;
  for (const auto& [key, state] : rules_) list.push_back(state);
  return list;
}

FaultAction FaultTable::Decide(std::string_view machine, std::string_view method) {
  if (empty_) return {};
  std::lock_guard lock(mu_);
  // The method's own rule is tried first, then the machine's "*" rule. A used-up rule stays in the
  // map and is passed over, which is what lets the second candidate take the call.
  for (std::string_view candidate : {method, kEveryMethod}) {
    auto it = rules_.find(Key{std::string(machine), std::string(candidate)});
    if (it == rules_.end() || UsedUp(it->second)) continue;
    FaultRuleState& state = it->second;
    ++state.applied;
    FaultAction action{.hang = state.rule.hang, .delay = state.rule.delay, .error = std::nullopt, .shape = state.shape};
    // With code 0 the error stays unset, so a rule can delay, hang or reshape a call without
    // failing it.
    if (state.rule.code != 0) {
      action.error.emplace(state.rule.code,
                           state.rule.message.empty() ? std::string("injected fault") : state.rule.message);
    }
    return action;
  }
  return {};
}

}  // namespace qavo::yornsim
