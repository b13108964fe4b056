/*
 * Checks the mapping from both sides. With the four overrides at -1 the controller's own defaults
 * come through; with one number put in all four at once, each field shows either that number or
 * its default.
 */
#include "server/startup/controller_settings.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

using std::chrono::seconds;

TEST(ControllerSettingsTest, TheControllersDefaultsStandWithoutOverrides) {
  ServerSettings settings;
  settings.max_partitionop_retries = -1;
  settings.max_partitionop_retries_without_new_allocation = -1;
  settings.partitionop_retry_interval = -1;
  settings.partition_healthcheck_interval = -1;
  const ThreadSafeAsyncControllerOptions options = ControllerOptionsFromSettings(settings);
  // This field, the two timeouts below and the agent connect retries have no override in
  // ControllerOptionsFromSettings, so a changed controller default fails here.
  EXPECT_TRUE(options.health_check_loop_enabled);
  EXPECT_EQ(options.async_context_timeout, seconds(1800));
  EXPECT_EQ(options.get_partition_config_timeout, seconds(5));
  EXPECT_EQ(options.max_retries_partition_operations, 10u);
  EXPECT_EQ(options.max_retries_partition_op_without_new_allocation, 2u);
  EXPECT_EQ(options.max_connect_agent_retries, 3u);
  EXPECT_EQ(options.partition_op_retry_interval, seconds(60));
  EXPECT_EQ(options.partition_health_poll_interval, seconds(60));
}

TEST(ControllerSettingsTest, OnlyOverridesAbove0ReplaceTheDefaults) {
  // For 0, -1 and -7 the expected values are the defaults, 10 retries and 60 seconds; 1 is the
  // smallest number that replaces them.
  const struct Case {
    std::int32_t given;
    std::uint32_t retries;
    seconds interval;
  } cases[] = {
      {0, 10, seconds(60)}, {-1, 10, seconds(60)}, {-7, 10, seconds(60)}, {1, 1, seconds(1)}, {30, 30, seconds(30)}};
  for (const Case& c : cases) {
    ServerSettings settings;
    settings.max_partitionop_retries = c.given;
    settings.max_partitionop_retries_without_new_allocation = c.given;
    settings.partitionop_retry_interval = c.given;
    settings.partition_healthcheck_interval = c.given;
    const ThreadSafeAsyncControllerOptions options = ControllerOptionsFromSettings(settings);
    EXPECT_EQ(options.max_retries_partition_operations, c.retries) << c.given;
    // This limit defaults to 2, not 10, so the table's retries column fits it only above 0: 30
    // gives 30, -7 gives 2.
    EXPECT_EQ(options.max_retries_partition_op_without_new_allocation, c.given > 0 ? c.retries : 2u) << c.given;
    EXPECT_EQ(options.partition_op_retry_interval, c.interval) << c.given;
    EXPECT_EQ(options.partition_health_poll_interval, c.interval) << c.given;
  }
}

}  // namespace
}  // namespace qavo
