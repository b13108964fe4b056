/*
 * Turns server settings into controller options by starting from the options' own defaults and
 * replacing a value only where its setting is above 0, so that 0 and negative settings keep the
 * default and 30 gives 30 retries or 30 seconds.
 */
#include "server/controller_settings.h"

namespace qavo {

ThreadSafeAsyncControllerOptions ControllerOptionsFromSettings(const ServerSettings& settings) {
  ThreadSafeAsyncControllerOptions options;
  if (settings.max_partitionop_retries > 0) {
    // The check above also keeps a negative setting from becoming a huge unsigned count.
    options.MaxRetriesPartitionOperations = static_cast<std::uint32_t>(settings.max_partitionop_retries);
  }
  if (settings.max_partitionop_retries_without_new_allocation > 0) {
    options.MaxRetriesPartitionOpWithoutNewAllocation =
        static_cast<std::uint32_t>(settings.max_partitionop_retries_without_new_allocation);
  }
  if (settings.partitionop_retry_interval > 0) {
    options.PartitionOpRetryInterval = std::chrono::seconds(settings.partitionop_retry_interval);
  }
  if (settings.partition_healthcheck_interval > 0) {
    options.PartitionHealthPollInterval = std::chrono::seconds(settings.partition_healthcheck_interval);
  }
  return options;
}

}  // namespace qavo
