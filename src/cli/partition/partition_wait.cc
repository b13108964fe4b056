/*
 * Polls a partition's status until its background operation ends, and turns the outcome into one
 * result. WaitForPartition prints the notice, builds a PartitionPoller and picks one of its two
 * loops by the desired state. Each loop polls, judges the reply and pauses. The poller's watcher
 * sends the stop request, either on a signal or when a loop triggers it, while the loop goes on
 * reading the status.
 */
#include "cli/partition/partition_wait.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/client/stop_request_watcher.h"
#include "cli/frame/unsigned_option_value.h"
#include "qavouser.pb.h"
#include "schema/enum_text.h"

namespace qavo::cli {

namespace {

constexpr std::string_view kSlowOpWarn = "Please be patient. This operation can take several seconds\n";

Error StatusUnavailable() { return Error("failed to get partition status"); }

std::vector<std::string> ErrorTexts(const yorngrpc::PartitionStatus& status) {
  return {status.errors().begin(), status.errors().end()};
}

// Relies on the states from POS_CREATING to POS_FAILED being consecutive. POS_FAILED counts as
// under way, so a creation wait keeps polling through it until the state is idle or the limit has
// passed.
bool OperationUnderWay(yorngrpc::PartitionOperationState state) {
  return state >= yorngrpc::POS_CREATING && state <= yorngrpc::POS_FAILED;
}

// The polls of one wait, with what they share.
class PartitionPoller {
 public:
  // Even the largest limit, 4294967295 seconds, fits: it is about 4.3e18 nanoseconds, below the
  // 9.2e18 of a signed 64-bit count.
  PartitionPoller(const CmdConfigs& config, std::string_view partition_id, std::uint32_t max_wait_seconds,
                  const PartitionWaitTimings& timings)
      : config_(config),
        partition_id_(partition_id),
        max_wait_(std::chrono::seconds(max_wait_seconds)),
        timings_(timings),
        watcher_([this] { SendStopRequest(); }) {}

  Result<void> WaitForRemoval() {
    while (true) {
      const Result<yorngrpc::GetPartitionStatusReply> reply = Poll();
      if (!reply) {
        // A status call can fail because the partition is already gone, which is the aim of a
        // removal. The listing decides: an absent id is success, a present one an error.
        const Result<bool> exists = PartitionExists(config_, partition_id_);
        if (!exists) return Fail(exists.error());
        if (!*exists) return {};
        return Fail(StatusUnavailable());
      }
      if (!reply->has_status()) return Fail(StatusUnavailable());
      const yorngrpc::PartitionStatus& status = reply->status();
      // Any state but POS_REMOVING ends the wait, and the error texts alone decide between success
      // and failure.
      if (status.operation_state() != yorngrpc::POS_REMOVING) {
        if (status.errors().empty()) return {};
        return Fail(GetCombinedError(ErrorTexts(status)));
      }
      Pause();
    }
  }

  Result<void> WaitForReadyState(yorngrpc::PartitionReadyState desired) {
    while (true) {
      const Result<yorngrpc::GetPartitionStatusReply> reply = Poll();
      if (!reply) return Fail(reply.error());
      if (!reply->has_status()) return Fail(StatusUnavailable());
      const yorngrpc::PartitionStatus& status = reply->status();
      const yorngrpc::PartitionOperationState operation = status.operation_state();
      // Idle ends the wait with success whatever the ready state is; `desired` matters only in the
      // branch for unknown states.
      if (operation == yorngrpc::POS_IDLE) return {};
      if (!OperationUnderWay(operation)) {
        // An operation state the tool does not know: the controller is asked
        // to stop whatever runs, and the wait goes on only while the
        // partition is already where it should end up.
        watcher_.Trigger();
        config_.Err() << "Stopping current operation...\n"
                      << "Note that it may take some time before the partition state is restored.\n";
        if (status.ready_state() != desired) {
          if (!status.errors().empty()) return Fail(GetCombinedError(ErrorTexts(status)));
          return Fail(Error(fmt::format("partition not in desired ready state: {}", EnumText(status.ready_state()))));
        }
      }
      // Checked after the reply has been judged, so a limit of 0 still allows one poll, and an
      // operation found idle succeeds even when the limit has passed.
      if (std::chrono::steady_clock::now() - start_ >= max_wait_) {
        const Error combined = GetCombinedError(ErrorTexts(status));
        return Fail(Error::Wrap("timeout exceeded for partition creation: " + combined.message(), combined));
      }
      Pause();
    }
  }

 private:
  Result<yorngrpc::GetPartitionStatusReply> Poll() {
    // The dots form one unfinished line, so without the flush they could stay in the buffer until
    // the wait is over.
    if (!config_.quiet_mode) config_.Out() << "." << std::flush;
    yorngrpc::GetPartitionStatusRequest request;
    request.set_partition_id(partition_id_);
    return config_.client->GetPartitionStatus(config_.ctx, request);
  }

  // The outcome of the sleep is dropped; the loop goes on to the next poll, made with the same
  // context.
  void Pause() const { (void)Sleep(config_.ctx, timings_.poll_period); }

  // The reply is ignored because the effect of the request shows in the statuses polled
  // afterwards.
  void SendStopRequest() const {
    yorngrpc::StopPartitionOperationRequest request;
    request.set_partition_id(partition_id_);
    (void)config_.client->StopPartitionOperation(config_.ctx, request);
  }

  const CmdConfigs& config_;
  const std::string partition_id_;
  const std::chrono::nanoseconds max_wait_;
  const PartitionWaitTimings timings_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // Last: its thread may use everything above until it is joined.
  StopRequestWatcher watcher_;
};

}  // namespace

Result<void> WaitForPartition(const CmdConfigs& config, std::string_view partition_id,
                              yorngrpc::PartitionReadyState desired, std::uint32_t max_wait_seconds,
                              const PartitionWaitTimings& timings) {
  if (!config.quiet_mode) config.Out() << kSlowOpWarn;
  // The lambda limits the poller's life, so its watcher is gone before the closing newline is
  // written and before the result is returned.
  Result<void> waited = [&] {
    PartitionPoller poller(config, partition_id, max_wait_seconds, timings);
    if (desired == yorngrpc::PS_REMOVED) return poller.WaitForRemoval();
    return poller.WaitForReadyState(desired);
  }();
  if (!config.quiet_mode) config.Out() << "\n";
  return waited;
}

std::unique_ptr<Option> MaxWaitTimeOption(std::uint32_t* seconds) {
  return UnsignedOption("max-wait-time", '\0', seconds,
                        "Specify the maximum wait time for a partition operation completion in seconds");
}

Result<bool> PartitionExists(const CmdConfigs& config, std::string_view partition_id) {
  const Result<std::vector<yorngrpc::Partition>> partitions =
      config.client->ListPartitions(config.ctx, yorngrpc::ListPartitionsRequest());
  if (!partitions) return Fail(partitions.error());
  return std::ranges::any_of(*partitions, [&](const yorngrpc::Partition& p) { return p.id() == partition_id; });
}

Error GetCombinedError(const std::vector<std::string>& texts) {
  return Error(fmt::format("{}", fmt::join(texts, ", ")));
}

}  // namespace qavo::cli
