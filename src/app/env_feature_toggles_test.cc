/*
 * Checks the server's toggles as a group: the environment variables behind them, the order in
 * which they are listed, and what is logged about them. The tests that depend on values first put
 * the variables in a known state through TestEnvVar, then call the toggles or the log functions,
 * which read the environment at that moment. The variable list and the toggle list run in the same
 * order, and the log records follow it.
 */
#include "app/env_feature_toggles.h"

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger_impl.h"
#include "testing/mocks/log_lines_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo {
namespace {

using test::LogRecordsWithoutTime;
using test::TestEnvVar;
using ::testing::ElementsAre;

TEST(EnvFeatureTogglesTest, TogglesInTheirOrder) {
  EXPECT_THAT(GetAllQAVOServerEnvs(), ElementsAre("PACKETIZED_SYNC", "GWLINK_DEBUG", "QCUOF_TEST_REGISTRY"));
  std::vector<std::string> ids;
  for (const FeatureToggle* toggle : GetAllQAVOServerFeatureToggles()) ids.push_back(toggle->GetID());
  EXPECT_THAT(ids, ElementsAre("PacketizedSync", "GwLinkDebug", "QCUoFTestRegistry"));
}

TEST(EnvFeatureTogglesTest, ReadersRules) {
  {
    TestEnvVar sync("PACKETIZED_SYNC", "FALSE");
    EXPECT_TRUE(TogglePacketizedSync.IsDisabled());
  }
  {
    // "off" is not one of the explicitly false words, so the toggle does not count as disabled.
    TestEnvVar sync("PACKETIZED_SYNC", "off");
    EXPECT_FALSE(TogglePacketizedSync.IsDisabled());
  }
  {
    TestEnvVar debug("GWLINK_DEBUG", "Yes");
    EXPECT_TRUE(ToggleGwLinkDebug.IsEnabled());
  }
  {
    // Of the numbers, just "1" is explicitly true; "2" is neither true nor false.
    TestEnvVar debug("GWLINK_DEBUG", "2");
    EXPECT_FALSE(ToggleGwLinkDebug.IsEnabled());
  }
  {
    // Presence alone decides here, so even the empty text counts as in use.
    TestEnvVar registry("QCUOF_TEST_REGISTRY", "");
    EXPECT_TRUE(ToggleQCUoFTestRegistry.IsInUse());
  }
}

TEST(EnvFeatureTogglesTest, LogsTheVariablesAndTogglesThatAreSet) {
  TestEnvVar sync("PACKETIZED_SYNC", "off");
  TestEnvVar debug("GWLINK_DEBUG", "YES");
  TestEnvVar registry("QCUOF_TEST_REGISTRY", "");
  std::ostringstream out;
  const LoggerPtr logger = NewLogger(out, "app", "qavo-server");
  LogEnvs(*logger, GetAllQAVOServerEnvs());
  LogFeatureToggles(*logger, GetAllQAVOServerFeatureToggles());
  // The time is dropped because it differs from run to run. A variable is logged with its raw
  // text, a toggle as "true" or "false": "off" and the empty text both give "false", though
  // neither is an explicitly false word.
  EXPECT_THAT(
      LogRecordsWithoutTime(out.str()),
      ElementsAre(
          R"({"sv":"notice","ev":"env_found","tags":{"app":"qavo-server"},"detail":{"PACKETIZED_SYNC":"off"}})",
          R"({"sv":"notice","ev":"env_found","tags":{"app":"qavo-server"},"detail":{"GWLINK_DEBUG":"YES"}})",
          R"({"sv":"notice","ev":"env_found","tags":{"app":"qavo-server"},"detail":{"QCUOF_TEST_REGISTRY":""}})",
          R"({"sv":"notice","ev":"feature_toggle_found","tags":{"app":"qavo-server"},"detail":{"PacketizedSync":"false"}})",
          R"({"sv":"notice","ev":"feature_toggle_found","tags":{"app":"qavo-server"},"detail":{"GwLinkDebug":"true"}})",
          R"({"sv":"notice","ev":"feature_toggle_found","tags":{"app":"qavo-server"},"detail":{"QCUoFTestRegistry":"false"}})"));
}

TEST(EnvFeatureTogglesTest, VariablesThatAreAbsentAreNotLogged) {
  // nullopt makes the variable absent, so the result does not depend on the environment the test
  // run inherits.
  TestEnvVar sync("PACKETIZED_SYNC", std::nullopt);
  TestEnvVar debug("GWLINK_DEBUG", std::nullopt);
  TestEnvVar registry("QCUOF_TEST_REGISTRY", std::nullopt);
  std::ostringstream out;
  const LoggerPtr logger = NewLogger(out);
  LogEnvs(*logger, GetAllQAVOServerEnvs());
  LogFeatureToggles(*logger, GetAllQAVOServerFeatureToggles());
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace qavo
