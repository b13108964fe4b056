/*
 * Keeps a record in memory for each partition and controls the operations that run on it.
 * RegisterPartitionOperation starts an operation and returns its generation; whoever carries it
 * out passes that number back when reporting success, failure or removal, and GetCurrentPartition
 * turns away a number that is no longer current. SetReadyState, SetRelocatableFlag and
 * RemovePartition write to storage first and change the record only when that succeeds. The plain
 * setters further down touch memory alone. No method here takes a lock, so calls that change
 * records must not overlap with others.
 */
#include "controller/records/async_controller.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error/status_error.h"
#include "base/text/quote.h"
#include "logging/logger_impl.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "schema/enum_text.h"

namespace qavo {

// Serves both as the kind that Is looks for and as the closing words of the message
// GetCurrentPartition builds.
const ErrorKind kOperationSuperseded("was superseded by a newer operation");

namespace {

constexpr std::string_view kOperationInterrupted = "Operation interrupted";

// The fields that a registration or an activation changes before its
// store write, kept so that a write the store refuses leaves the record
// as it was.
struct OperationFields {
  yorngrpc::PartitionOperationState operation_state;
  yorngrpc::PartitionOperationState last_operation_state;
  yorngrpc::PartitionReadyState ready_state;
  std::vector<std::string> errors;
  std::uint32_t retries;
  std::uint32_t relocation_count;
  OperationGeneration generation;

  // The braces fill the members by position, so this list must keep the order of the declarations.
  // Swapping retries and relocation_count, both std::uint32_t, would compile unnoticed.
  static OperationFields Of(const AsyncControllerPartition& record) {
    return {record.operation_state, record.last_operation_state, record.ready_state, record.errors,
            record.retries,         record.relocation_count,     record.generation};
  }
  // The generation goes back as well, so a refused registration uses up no number.
  void RestoreTo(AsyncControllerPartition& record) const {
    record.operation_state = operation_state;
    record.last_operation_state = last_operation_state;
    record.ready_state = ready_state;
    record.errors = errors;
    record.retries = retries;
    record.relocation_count = relocation_count;
    record.generation = generation;
  }
};

// The states from which a new operation may start. Failed is among them so that a failed partition
// can be reset or removed.
bool IsIdleOrFailed(yorngrpc::PartitionOperationState state) {
  return state == yorngrpc::POS_IDLE || state == yorngrpc::POS_FAILED;
}

// Idle and failed are where an operation ends, not something to start, so a request for them is
// refused.
bool IsStartable(yorngrpc::PartitionOperationState operation) {
  return operation == yorngrpc::POS_CREATING || operation == yorngrpc::POS_REMOVING ||
         operation == yorngrpc::POS_RESETTING;
}

}  // namespace

AsyncController::AsyncController(Yorn& yorn, Storage& storage, const LoggerPtr& logger,
                                 CandidateSearchOptions search_options)
    : yorn_(yorn),
      storage_(storage),
      logger_(NewFromLogger(logger, "component", "asyncController")),
      search_options_(search_options) {}

// The pointer leads into partitions_ and must not be used once the record is erased.
Result<AsyncControllerPartition*> AsyncController::GetPartition(const AllocationPartitionID& id) {
  const auto record = partitions_.find(id);
  if (record == partitions_.end()) return Fail(ErrPartitionNotFound(id.partition_id));
  return &record->second;
}

Result<const AsyncControllerPartition*> AsyncController::GetPartition(const AllocationPartitionID& id) const {
  const auto record = partitions_.find(id);
  if (record == partitions_.end()) return Fail(ErrPartitionNotFound(id.partition_id));
  return &record->second;
}

// Guards against late reports. If a task holds generation 4 and a new registration has raised the
// record to 5, the task gets the superseded error and the record is untouched. A record that is
// gone gives the not-found error instead, so callers can tell the two apart.
Result<AsyncControllerPartition*> AsyncController::GetCurrentPartition(const AllocationPartitionID& id,
                                                                       OperationGeneration generation) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return record;
  if ((*record)->generation != generation) {
    return Fail(Error::Wrap(fmt::format("partition {} operation {} {}", Quote(id.partition_id.String()), generation,
                                        kOperationSuperseded.text()),
                            Error::Of(kOperationSuperseded)));
  }
  return record;
}

// Adds the record in memory only and writes nothing to storage. A second partition under the same
// id is refused, and the existing record stays as it is.
Result<void> AsyncController::AddPartition(const AllocationPartitionID& id, fabric::Partition partition,
                                           fabric::ConfigureMode mode, bool disable_auto_reset, bool relocatable,
                                           std::optional<yorngrpc::PartitionConfig> config) {
  logger_->Debug("add_partition", "partition", id.String());
  if (partitions_.contains(id)) return Fail(ErrPartitionAlreadyExists(id.partition_id));
  AsyncControllerPartition record;
  // Read before the next line moves the partition away.
  record.ready_state = partition.ready_state;
  record.yorn_partition = std::move(partition);
  record.configure_mode = mode;
  // The parameter is the negation of the field: passing true turns automatic resets off.
  record.auto_reset = !disable_auto_reset;
  record.partition_config = std::move(config);
  record.relocatable = relocatable;
  partitions_.emplace(id, std::move(record));
  return {};
}

// Needs a record that is idle or failed. The returned generation is one above the last, and it is
// what later reports must carry. The raise matters because CancelPartitionOperation makes a record
// idle at once, while the cancelled task may still send a report.
Result<OperationGeneration> AsyncController::RegisterPartitionOperation(const AllocationPartitionID& id,
                                                                        yorngrpc::PartitionOperationState operation) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  AsyncControllerPartition& partition = **record;
  if (!IsIdleOrFailed(partition.operation_state)) {
    return Fail(Error(fmt::format("an operation is already running on partition: {}, state: {}",
                                  id.partition_id.String(), EnumText(partition.operation_state))));
  }
  if (!IsStartable(operation)) {
    return Fail(Error(fmt::format("unknown operation on partition: {}, state: {}", id.partition_id.String(),
                                  EnumText(partition.operation_state))));
  }
  // Taken before the first change, so that the restore below brings back the errors of an earlier
  // failure too.
  const OperationFields before = OperationFields::Of(partition);
  partition.operation_state = operation;
  partition.last_operation_state = operation;
  partition.errors.clear();
  const OperationGeneration generation = ++partition.generation;
  // A removal is marked as removed from its start, in the store as well; creating and resetting
  // make the partition pending.
  const auto ready = operation == yorngrpc::POS_REMOVING ? yorngrpc::PS_REMOVED : yorngrpc::PS_PENDING;
  if (Result<void> stored = SetReadyState(id, ready, "register_partition_operation"); !stored) {
    // The caller hears that nothing started, and no task would ever end
    // the operation: the record goes back to where it was.
    before.RestoreTo(partition);
    return Fail(stored.error());
  }
  return generation;
}

// Acts only on creating and resetting. For a removal, or when nothing runs, it changes nothing and
// still reports success. The ready state, the last operation and the generation stay as they are,
// so until the next registration a report of the cancelled operation is still taken as current.
Result<void> AsyncController::CancelPartitionOperation(const AllocationPartitionID& id) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  AsyncControllerPartition& partition = **record;
  if (partition.operation_state != yorngrpc::POS_CREATING && partition.operation_state != yorngrpc::POS_RESETTING) {
    return {};
  }
  // The function may not have been set yet, hence the test.
  if (partition.ctx_cancel) partition.ctx_cancel();
  partition.operation_state = yorngrpc::POS_IDLE;
  return {};
}

// Unlike a cancel, this applies in every state and leaves the record failed, with the interruption
// as its only error.
Result<void> AsyncController::StopPartitionOperation(const AllocationPartitionID& id) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  AsyncControllerPartition& partition = **record;
  if (partition.ctx_cancel) partition.ctx_cancel();
  partition.errors.assign(1, std::string(kOperationInterrupted));
  // Chooses the operation to record as the last one, so it must read operation_state before that
  // is set to failed below. A partition stopped while being created ends as failed, with removing
  // as its last operation and force_remove set.
  switch (partition.operation_state) {
    case yorngrpc::POS_CREATING:
      partition.last_operation_state = yorngrpc::POS_REMOVING;
      partition.force_remove = true;
      break;
    case yorngrpc::POS_REMOVING:
    case yorngrpc::POS_RESETTING:
      partition.last_operation_state = yorngrpc::POS_RESETTING;
      break;
    default:
      break;
  }
  partition.operation_state = yorngrpc::POS_FAILED;
  // The partition stays failed in memory even when the store keeps its old
  // ready state.
  (void)SetReadyState(id, yorngrpc::PS_ERROR, "stop_partition_operation");
  return {};
}

// Shared end of both kinds of failure. The error is added to those already present, and
// last_operation_state is kept, so the record still tells what was attempted.
Result<void> AsyncController::SetFailed(const AllocationPartitionID& id, OperationGeneration generation,
                                        std::string_view error, yorngrpc::PartitionReadyState state,
                                        std::string_view step) {
  Result<AsyncControllerPartition*> record = GetCurrentPartition(id, generation);
  if (!record) return Fail(record.error());
  (*record)->operation_state = yorngrpc::POS_FAILED;
  (*record)->errors.emplace_back(error);
  // When the store refuses this write, the caller gets the error, but the record is already failed
  // and only its ready state keeps the old value.
  return SetReadyState(id, state, step);
}

Result<void> AsyncController::SetPartitionFailed(const AllocationPartitionID& id, OperationGeneration generation,
                                                 std::string_view error) {
  return SetFailed(id, generation, error, yorngrpc::PS_ERROR, "set_partition_failed");
}

// Keeps the ready state that registering a removal sets, so that a failed removal can be told from
// other failures, which end in PS_ERROR.
Result<void> AsyncController::SetPartitionFailedRemoval(const AllocationPartitionID& id, OperationGeneration generation,
                                                        std::string_view error) {
  return SetFailed(id, generation, error, yorngrpc::PS_REMOVED, "set_partition_failed_removal");
}

// Ends an operation with success and clears the errors and both counters, so the next failure
// counts from zero. The generation is not raised here; only a registration does that.
Result<void> AsyncController::SetPartitionActive(const AllocationPartitionID& id, OperationGeneration generation) {
  Result<AsyncControllerPartition*> record = GetCurrentPartition(id, generation);
  if (!record) return Fail(record.error());
  AsyncControllerPartition& partition = **record;
  // These values are needed again if the store refuses: they bring back the last operation and the
  // counts.
  const OperationFields before = OperationFields::Of(partition);
  partition.operation_state = yorngrpc::POS_IDLE;
  partition.last_operation_state = yorngrpc::POS_IDLE;
  partition.ready_state = yorngrpc::PS_ACTIVE;
  partition.errors.clear();
  partition.retries = 0;
  partition.relocation_count = 0;
  // On refusal the record is first restored and then marked failed, which adds the store's error
  // to it. That second step tries to write PS_ERROR, but its outcome is ignored, because the
  // caller should get the first error.
  if (Result<void> stored = SetReadyState(id, yorngrpc::PS_ACTIVE, "set_partition_active"); !stored) {
    // Not active while the store says otherwise: the operation failed for
    // want of its record, and is taken up again as any failure is.
    before.RestoreTo(partition);
    (void)SetFailed(id, generation, StatusErrorText(stored.error()), yorngrpc::PS_ERROR, "set_partition_failed");
    return stored;
  }
  return {};
}

// Drops the record for good once a removal is done, provided the caller's generation is still
// current.
Result<void> AsyncController::SetPartitionRemoved(const AllocationPartitionID& id, OperationGeneration generation) {
  logger_->Debug("set_partition_removed", "partition", id.String());
  Result<AsyncControllerPartition*> record = GetCurrentPartition(id, generation);
  if (!record) {
    // A superseded report is an ordinary event and is not logged as an error; a missing record is.
    if (!Is(record.error(), kOperationSuperseded)) {
      logger_->Error("set_partition_removed", "partition", id.String(), "why", record.error());
    }
    return Fail(record.error());
  }
  // The pointer from above may be used in this branch because RemovePartition erases the record
  // only when it succeeds.
  if (Result<void> removed = RemovePartition(id); !removed) {
    // Still stored, so its QCUs stay taken: the record stays in sight as a
    // failed removal, which the retry loop repeats.
    (*record)->operation_state = yorngrpc::POS_FAILED;
    (*record)->ready_state = yorngrpc::PS_REMOVED;
    (*record)->errors.push_back(StatusErrorText(removed.error()));
    return removed;
  }
  return {};
}

// Replaces the whole configuration in memory. The check of the generation keeps a superseded
// operation from overwriting what a newer one has set.
Result<void> AsyncController::SetPartitionConfig(const AllocationPartitionID& id, OperationGeneration generation,
                                                 yorngrpc::PartitionConfig config) {
  Result<AsyncControllerPartition*> record = GetCurrentPartition(id, generation);
  if (!record) return Fail(record.error());
  (*record)->partition_config = std::move(config);
  return {};
}

Result<void> AsyncController::RemovePartition(const AllocationPartitionID& id) {
  logger_->Debug("remove_partition", "partition", id.String());
  // Checked first, so that an unknown id never reaches storage.
  if (Result<AsyncControllerPartition*> record = GetPartition(id); !record) {
    logger_->Error("remove_partition", "partition", id.String(), "why", record.error());
    return Fail(record.error());
  }
  // The stored partition first: a record deleted before it would hide a
  // partition that keeps its QCUs until the next start.
  if (Result<void> deleted = storage_.DeletePartition(id); !deleted) {
    logger_->Debug("remove_partition", "partition", id.String(), "why", deleted.error());
    LogStoreFailure(id, "remove_partition", deleted.error());
    return deleted;
  }
  // From here on, pointers to this record obtained through GetPartition are invalid.
  partitions_.erase(id);
  return {};
}

// Does not look at the generation; callers that act for an operation check it beforehand. The step
// only names the caller in the log entry for a refused write.
Result<void> AsyncController::SetReadyState(const AllocationPartitionID& id, yorngrpc::PartitionReadyState state,
                                            std::string_view step) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  if (Result<void> stored = storage_.UpdatePartitionReadyState(id, state); !stored) {
    LogStoreFailure(id, step, stored.error());
    return stored;
  }
  (*record)->ready_state = state;
  return {};
}

// Stored before it is set in memory, so after a refused write both still hold the old value.
Result<void> AsyncController::SetRelocatableFlag(const AllocationPartitionID& id, bool relocatable) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  if (Result<void> stored = storage_.UpdatePartitionRelocatableFlag(id, relocatable); !stored) {
    LogStoreFailure(id, "set_relocatable_flag", stored.error());
    return stored;
  }
  (*record)->relocatable = relocatable;
  return {};
}

// One event name covers every refused write, and the step tells which method attempted it.
void AsyncController::LogStoreFailure(const AllocationPartitionID& id, std::string_view step,
                                      const Error& error) const {
  logger_->Error("store_write_failed", "partition", id.String(), "step", step, "why", error);
}

// Counts an attempt and notes its time together, in memory only. SetPartitionActive later clears
// the count but leaves the time.
Result<void> AsyncController::IncRetries(const AllocationPartitionID& id) {
  Result<AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  ++(*record)->retries;
  (*record)->last_auto_reset_time = std::chrono::system_clock::now();
  return {};
}

namespace {

// Sets one field of an existing record.
template <typename Record, typename Value>
Result<void> SetField(Result<Record*> record, Value Record::* field, std::type_identity_t<Value> value) {
  // The value's type is taken from the member alone, because std::type_identity_t keeps the
  // argument out of deduction. An argument that merely converts to the field's type is therefore
  // accepted.
  if (!record) return Fail(record.error());
  (*record)->*field = std::move(value);
  return {};
}

// Reads one field of an existing record.
template <typename Record, typename Value>
Result<Value> GetField(Result<const Record*> record, Value Record::* field) {
  if (!record) return Fail(record.error());
  // Returns a copy, so the result stays usable after the record changes or is erased.
  return (*record)->*field;
}

}  // namespace

// Sets the state directly, without the checks, the new generation or the store write of
// RegisterPartitionOperation.
Result<void> AsyncController::SetOperationState(const AllocationPartitionID& id,
                                                yorngrpc::PartitionOperationState state) {
  return SetField(GetPartition(id), &AsyncControllerPartition::operation_state, state);
}
// Changes only the note of what was last attempted; the running state is a field of its own.
Result<void> AsyncController::SetLastOperationState(const AllocationPartitionID& id,
                                                    yorngrpc::PartitionOperationState state) {
  return SetField(GetPartition(id), &AsyncControllerPartition::last_operation_state, state);
}
// StopPartitionOperation sets the same flag when it interrupts a creation.
Result<void> AsyncController::SetForceRemove(const AllocationPartitionID& id, bool force) {
  return SetField(GetPartition(id), &AsyncControllerPartition::force_remove, force);
}
// This count is separate from the one IncRetries raises, and SetPartitionActive does not reset it.
Result<void> AsyncController::SetNumConnectRetries(const AllocationPartitionID& id, std::uint32_t retries) {
  return SetField(GetPartition(id), &AsyncControllerPartition::connect_retries, retries);
}
// Hands over what CancelPartitionOperation and StopPartitionOperation call to end the running
// work. Until it is set, those two only change the record.
Result<void> AsyncController::SetCtxCancel(const AllocationPartitionID& id, CancelFunction cancel) {
  return SetField(GetPartition(id), &AsyncControllerPartition::ctx_cancel, std::move(cancel));
}

// In this and the following getters, being const selects the const overload of GetPartition, whose
// pointer type GetField requires. For an unknown id each returns the not-found error rather than a
// default value.
Result<yorngrpc::PartitionOperationState> AsyncController::GetOperationState(const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::operation_state);
}
Result<yorngrpc::PartitionOperationState> AsyncController::GetLastOperationState(
    const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::last_operation_state);
}
Result<yorngrpc::PartitionReadyState> AsyncController::GetReadyState(const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::ready_state);
}
Result<std::uint32_t> AsyncController::GetRetries(const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::retries);
}
Result<std::uint32_t> AsyncController::GetNumConnectRetries(const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::connect_retries);
}
Result<bool> AsyncController::GetForceRemove(const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::force_remove);
}
Result<bool> AsyncController::GetAutoReset(const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::auto_reset);
}
Result<bool> AsyncController::IsRelocatable(const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::relocatable);
}
// Lets a caller learn the current number without starting an operation.
Result<OperationGeneration> AsyncController::GetGeneration(const AllocationPartitionID& id) const {
  return GetField(GetPartition(id), &AsyncControllerPartition::generation);
}

// Copies the partition and its mode out together, so the pair comes from one state of the record.
Result<AsyncController::YornPartition> AsyncController::GetYornPartition(const AllocationPartitionID& id) const {
  Result<const AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  return YornPartition{(*record)->yorn_partition, (*record)->configure_mode};
}

Result<yorngrpc::PartitionStatus> AsyncController::GetPartitionStatus(const AllocationPartitionID& id) const {
  Result<const AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  return PartitionStatusOf(id.partition_id, **record);
}

// A negative kxd asks for the whole configuration, any other for the shared settings with that one
// entry. Of two entries, -1 returns both, 1 only the second, and 2 is reported as not found.
Result<yorngrpc::PartitionConfig> AsyncController::GetPartitionQcuofConfig(const AllocationPartitionID& id,
                                                                           int kxd) const {
  Result<const AsyncControllerPartition*> record = GetPartition(id);
  if (!record) return Fail(record.error());
  const std::optional<yorngrpc::PartitionConfig>& config = (*record)->partition_config;
  // The configuration is optional in AddPartition, so a record can exist without one until
  // SetPartitionConfig supplies it.
  if (!config) {
    return Fail(Error::Wrap(fmt::format("partition configuration {}", ErrEntityIsNotFound.text()),
                            Error::Of(ErrEntityIsNotFound)));
  }
  if (kxd < 0) return *config;
  if (kxd >= config->kxd_configs_size()) {
    return Fail(Error::Wrap(fmt::format("kxd id {}", ErrEntityIsNotFound.text()), Error::Of(ErrEntityIsNotFound)));
  }
  // The shared settings are copied one by one, so a setting not named here is missing from the
  // answer for a single entry, though present in the whole one.
  yorngrpc::PartitionConfig one;
  one.set_qculink_routing_type(config->qculink_routing_type());
  one.set_sync_type(config->sync_type());
  one.set_reconfigurable(config->reconfigurable());
  one.set_gw_routing_type(config->gw_routing_type());
  one.set_num_qculink_segments(config->num_qculink_segments());
  one.set_qcuof_server_version(config->qcuof_server_version());
  *one.add_kxd_configs() = config->kxd_configs(kxd);
  return one;
}

// Returns copies of the ids, so the caller can remove partitions while going through the list. An
// id in it may by then have no record any more.
std::vector<AllocationPartitionID> AsyncController::GetPartitionIDs() const {
  std::vector<AllocationPartitionID> ids;
  ids.reserve(partitions_.size());
  for (const auto& [id, record] : partitions_) ids.push_back(id);
  return ids;
}

}  // namespace qavo
