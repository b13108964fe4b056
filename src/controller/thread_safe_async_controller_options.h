// The settings of the partition controller: whether its retry and health
// loops run, the deadlines of its background operations and of its queries
// for a partition's QCUoF configuration, and the limits and periods of its
// retries and health checks. The defaults are the controller's own; the
// server's start-up replaces some of them from its options, tests shorten
// the periods.
//
// `stop` ends every placement under way and any that begins later, their
// searches and agent queries: the server cancels it as it stops, before it
// waits for its calls, so that no search holds the stop.
//
// `on_partition_record_deleted` is called, outside the controller's lock, each
// time the controller has deleted a stored partition (the end of a removal,
// forced or not): the owner refreshes what it counts of the stored
// partitions.
//
// Thread-safety: a plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/async/context.h"

namespace qavo {

// The deadline of every partition task, and of the QCU attribute check
// whoever runs it.
inline constexpr std::chrono::seconds kDefaultAsyncContextTimeout{1800};

// The deadline of the questions that build a partition's QCUoF
// configuration, at the server's start-up too.
inline constexpr std::chrono::seconds kDefaultGetPartitionConfigTimeout{5};

struct ThreadSafeAsyncControllerOptions {
  bool health_check_loop_enabled = true;
  std::chrono::nanoseconds async_context_timeout = kDefaultAsyncContextTimeout;
  std::chrono::nanoseconds get_partition_config_timeout = kDefaultGetPartitionConfigTimeout;
  std::uint32_t max_retries_partition_operations = 10;
  std::uint32_t max_retries_partition_op_without_new_allocation = 2;
  std::uint32_t max_connect_agent_retries = 3;
  std::chrono::nanoseconds partition_op_retry_interval = std::chrono::seconds(60);
  std::chrono::nanoseconds partition_health_poll_interval = std::chrono::seconds(60);
  std::function<void()> on_partition_record_deleted;
  Context stop = Context::Background();
};

}  // namespace qavo
