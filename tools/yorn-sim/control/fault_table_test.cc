/*
 * Checks which rule decides a call, how calls are counted and what is left after rules are
 * removed. The tests set rules with Rule, ask Decide and compare the code that CodeOf reads from
 * the action.
 */
#include "yorn-sim/control/fault_table.h"

#include <gtest/gtest.h>

namespace qavo::yornsim {
namespace {

// Leaves delay, hang, message and shape at their defaults, so the rules here differ only in key,
// code and call limit.
FaultRule Rule(std::string machine, std::string method, int code, uint32_t times = 0) {
  FaultRule rule;
  rule.machine = std::move(machine);
  rule.method = std::move(method);
  rule.code = code;
  rule.times = times;
  return rule;
}

// Gives 0 both when no rule matched and when the matching rule has code 0.
int CodeOf(const FaultAction& action) { return action.error ? action.error->first : 0; }

TEST(FaultTableTest, AMethodsOwnRuleComesBeforeTheMachinesRuleForEveryMethod) {
  FaultTable faults;
  faults.Set(Rule("m0", "*", 14));
  // Limited to one call: the first Decide raises applied to 1, which equals times, so the next
  // call finds this rule used up.
  faults.Set(Rule("m0", "InfoService/GetInfo", 9, /*times=*/1));
  EXPECT_EQ(CodeOf(faults.Decide("m0", "InfoService/GetInfo")), 9);
  // Used up, the method's rule gives way to the machine's.
  EXPECT_EQ(CodeOf(faults.Decide("m0", "InfoService/GetInfo")), 14);
  EXPECT_EQ(CodeOf(faults.Decide("m0", "PingService/GetPong")), 14);
  // The "*" stands for methods only; a rule of m0 has no effect on m1.
  EXPECT_EQ(CodeOf(faults.Decide("m1", "PingService/GetPong")), 0);
}

TEST(FaultTableTest, CountsTheCallsEachRuleDecides) {
  FaultTable faults;
  faults.Set(Rule("m0", "PingService/GetPong", 2, /*times=*/2));
  // Three calls against a limit of two: the third finds the rule used up and no "*" rule behind
  // it, so it is not counted and applied stays at 2.
  for (int i = 0; i < 3; ++i) faults.Decide("m0", "PingService/GetPong");
  std::vector<FaultRuleState> rules = faults.List();
  // The used-up rule is still listed; only Remove, Clear or a new Set takes it out.
  ASSERT_EQ(rules.size(), 1U);
  EXPECT_EQ(rules[0].applied, 2U);
  // Setting a rule again starts its count afresh.
  faults.Set(Rule("m0", "PingService/GetPong", 2, /*times=*/2));
  EXPECT_EQ(CodeOf(faults.Decide("m0", "PingService/GetPong")), 2);
}

TEST(FaultTableTest, RemovedAndClearedRulesDecideNothing) {
  FaultTable faults;
  faults.Set(Rule("m0", "PingService/GetPong", 2));
  faults.Set(Rule("m1", "PingService/GetPong", 2));
  EXPECT_TRUE(faults.Remove("m0", "PingService/GetPong"));
  EXPECT_FALSE(faults.Remove("m0", "PingService/GetPong"));
  EXPECT_EQ(CodeOf(faults.Decide("m0", "PingService/GetPong")), 0);
  // The rule of m1 outlives the removal for m0, so the table must not yet count as empty.
  EXPECT_EQ(CodeOf(faults.Decide("m1", "PingService/GetPong")), 2);
  faults.Clear();
  EXPECT_EQ(CodeOf(faults.Decide("m1", "PingService/GetPong")), 0);
}

}  // namespace
}  // namespace qavo::yornsim
