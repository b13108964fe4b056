// The settings of the partition controller: whether its retry and health
// loops run, the deadlines of its background operations and of its queries
// for a partition's QCUoF configuration, and the limits and periods of its
// retries and health checks. The defaults are the controller's own; the
// server's start-up replaces some of them from its options, tests shorten
// the periods.
//
// OnPartitionRecordDeleted is called, outside the controller's lock, each
// time the controller has deleted a stored partition (the end of a removal,
// forced or not): the owner refreshes what it counts of the stored
// partitions.
//
// Thread-safety: a plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qavo {

// The deadline of every partition task, and of the QCU attribute check
// whoever runs it.
inline constexpr std::chrono::seconds kDefaultAsyncContextTimeout{1800};

struct ThreadSafeAsyncControllerOptions {
  bool HealthCheckLoopEnabled = true;
  std::chrono::nanoseconds AsyncContextTimeout = kDefaultAsyncContextTimeout;
  std::chrono::nanoseconds GetPartitionConfigTimeout = std::chrono::seconds(5);
  std::uint32_t MaxRetriesPartitionOperations = 10;
  std::uint32_t MaxRetriesPartitionOpWithoutNewAllocation = 2;
  std::uint32_t MaxConnectAgentRetries = 3;
  std::chrono::nanoseconds PartitionOpRetryInterval = std::chrono::seconds(60);
  std::chrono::nanoseconds PartitionHealthPollInterval = std::chrono::seconds(60);
  std::function<void()> OnPartitionRecordDeleted;
};

}  // namespace qavo
