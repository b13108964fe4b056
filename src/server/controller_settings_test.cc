/*
 * Checks that settings reach the controller's options only when they are above 0, and pins the
 * defaults that stand otherwise, so a changed default fails here.
 */
#include "server/controller_settings.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

using std::chrono::seconds;

// The conversion never touches the health check switch, the two timeouts and the agent connection
// retries; they are checked here because they must come through as the options define them.
TEST(ControllerSettingsTest, TheControllersDefaultsStandWithoutOverrides) {
  ServerSettings settings;
  settings.max_partitionop_retries = -1;
  settings.max_partitionop_retries_without_new_allocation = -1;
  settings.partitionop_retry_interval = -1;
  settings.partition_healthcheck_interval = -1;
  const ThreadSafeAsyncControllerOptions options = ControllerOptionsFromSettings(settings);
  EXPECT_TRUE(options.HealthCheckLoopEnabled);
  EXPECT_EQ(options.AsyncContextTimeout, seconds(1800));
  EXPECT_EQ(options.GetPartitionConfigTimeout, seconds(5));
  EXPECT_EQ(options.MaxRetriesPartitionOperations, 10u);
  EXPECT_EQ(options.MaxRetriesPartitionOpWithoutNewAllocation, 2u);
  EXPECT_EQ(options.MaxConnectAgentRetries, 3u);
  EXPECT_EQ(options.PartitionOpRetryInterval, seconds(60));
  EXPECT_EQ(options.PartitionHealthPollInterval, seconds(60));
}

TEST(ControllerSettingsTest, OnlyOverridesAbove0ReplaceTheDefaults) {
  // `retries` and `interval` are the expected results: for 0 and below the defaults 10 and 60
  // seconds, above 0 the given number itself. One given value goes into all four settings.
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
    EXPECT_EQ(options.MaxRetriesPartitionOperations, c.retries) << c.given;
    // This option's default is 2, not 10, so the table's column holds only for overrides: 0
    // expects 2, while 30 expects 30.
    EXPECT_EQ(options.MaxRetriesPartitionOpWithoutNewAllocation, c.given > 0 ? c.retries : 2u) << c.given;
    EXPECT_EQ(options.PartitionOpRetryInterval, c.interval) << c.given;
    EXPECT_EQ(options.PartitionHealthPollInterval, c.interval) << c.given;
  }
}

}  // namespace
}  // namespace qavo
