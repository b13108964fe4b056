/*
 * Starts from the controller's default options and overwrites four fields, each under its own
 * check, so one override leaves the other three alone.
 */
#include "server/startup/controller_settings.h"

namespace qavo {

ThreadSafeAsyncControllerOptions ControllerOptionsFromSettings(const ServerSettings& settings) {
  ThreadSafeAsyncControllerOptions options;
  if (settings.max_partitionop_retries > 0) {
    // The check for a positive value has to precede the cast: -1 turned into an unsigned 32-bit
    // count would be 4294967295 retries.
    options.max_retries_partition_operations = static_cast<std::uint32_t>(settings.max_partitionop_retries);
  }
  if (settings.max_partitionop_retries_without_new_allocation > 0) {
    options.max_retries_partition_op_without_new_allocation =
        static_cast<std::uint32_t>(settings.max_partitionop_retries_without_new_allocation);
  }
  if (settings.partitionop_retry_interval > 0) {
    options.partition_op_retry_interval = std::chrono::seconds(settings.partitionop_retry_interval);
  }
  if (settings.partition_healthcheck_interval > 0) {
    options.partition_health_poll_interval = std::chrono::seconds(settings.partition_healthcheck_interval);
  }
  return options;
}

}  // namespace qavo
