/*
 * Checks a toggle on a single scratch variable: how its values are classified, how it changes the
 * variable, and what Revert brings back. Each test sets the variable through TestEnvVar, and the
 * results of changes are read back with getenv rather than through the toggle.
 */
#include "app/feature_toggle_env.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/process/env_var_testing.h"

namespace qavo {
namespace {

using test::TestEnvVar;

constexpr const char* kVariable = "QAVO_TEST_TOGGLE";

// Keeps an absent variable (nullopt) apart from an empty one (""), which Revert has to tell apart
// too.
std::optional<std::string> CurrentValue() {
  const char* value = std::getenv(kVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(FeatureToggleEnvTest, ExplicitValues) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
    bool disabled;
  };
  // The last six rows are present but neither true nor false: " 1" and "true " fail because blanks
  // are not trimmed.
  const Case cases[] = {
      {std::nullopt, false, false}, {"", false, false},        {"1", true, false},      {"y", true, false},
      {"Yes", true, false},         {"TRUE", true, false},     {"enable", true, false}, {"Enabled", true, false},
      {"0", false, true},           {"N", false, true},        {"no", false, true},     {"FALSE", false, true},
      {"disable", false, true},     {"DISABLED", false, true}, {"2", false, false},     {"on", false, false},
      {"off", false, false},        {" 1", false, false},      {"true ", false, false}, {"t", false, false},
  };
  // Made once, before the loop changes the variable, so the cases also show that the value is read
  // afresh at each test.
  const FeatureToggleEnvImpl toggle("Test", kVariable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    TestEnvVar variable(kVariable, c.value);
    EXPECT_EQ(toggle.IsEnabled(), c.enabled);
    EXPECT_EQ(toggle.IsDisabled(), c.disabled);
    EXPECT_EQ(toggle.IsInUse(), c.value.has_value());
    EXPECT_EQ(ParseExplicitlyTrueEnv(kVariable), c.enabled);
    EXPECT_EQ(ParseExplicitlyFalseEnv(kVariable), c.disabled);
  }
}

TEST(FeatureToggleEnvTest, SetUnsetAndNamesOfTheToggle) {
  TestEnvVar variable(kVariable, std::nullopt);
  const FeatureToggleEnvImpl toggle("Test", kVariable);
  EXPECT_EQ(toggle.GetID(), "Test");
  EXPECT_EQ(toggle.UnderlyingEnv(), kVariable);
  toggle.Set(true);
  EXPECT_EQ(CurrentValue(), "true");
  toggle.Set(false);
  EXPECT_EQ(CurrentValue(), "false");
  EXPECT_TRUE(toggle.IsDisabled());
  toggle.Unset();
  EXPECT_EQ(CurrentValue(), std::nullopt);
}

TEST(FeatureToggleEnvTest, RevertRestoresTheEnvironmentSeenAtCreation) {
  struct Case {
    std::optional<std::string> at_creation;
  };
  const Case cases[] = {{std::nullopt}, {""}, {"Some Value"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at_creation.value_or("(unset)"));
    // The variable must be set before the toggle is made, because the constructor records the
    // state that Revert restores.
    TestEnvVar variable(kVariable, c.at_creation);
    const FeatureToggleEnvImpl toggle("Test", kVariable);
    toggle.Set(true);
    toggle.Revert();
    EXPECT_EQ(CurrentValue(), c.at_creation);
    // The second round starts from an absent variable, so Revert has to create it again, and a
    // second Revert must still have the recorded value.
    toggle.Unset();
    toggle.Revert();
    EXPECT_EQ(CurrentValue(), c.at_creation);
  }
}

}  // namespace
}  // namespace qavo
