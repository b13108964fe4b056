/*
 * Runs one table of DEBUG texts through both functions, so that the level and the yes-or-no answer
 * are held to the same expected number.
 */
#include "logging/debug_level.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/process/env_var_testing.h"

namespace qavo {
namespace {

using test::TestEnvVar;

TEST(DebugLevelTest, LevelFromEnvironment) {
  struct Case {
    std::optional<std::string> value;
    int level;
  };
  const Case cases[] = {
      {std::nullopt, 0}, {"", 0},     {"1", 1},  {"y", 1},  {"Y", 1},  {"yes", 1}, {"Yes", 1},
      {"TRUE", 1},       {"true", 1}, {"2", 2},  {"3", 3},  {"4", 4},  {"0", 0},   {"no", 0},
      {"false", 0},      {"5", 0},    {"10", 0}, {" 1", 0}, {"1 ", 0}, {"on", 0},  {"t", 0},
  };
  for (const Case& c : cases) {
    // Unset and empty both give 0, so the trace has to tell the two rows apart.
    SCOPED_TRACE(c.value.value_or("(unset)"));
    TestEnvVar debug("DEBUG", c.value);
    EXPECT_EQ(GetDebugVerbosityLevel(), c.level);
    EXPECT_EQ(IsDebug(), c.level != 0);
  }
}

}  // namespace
}  // namespace qavo
