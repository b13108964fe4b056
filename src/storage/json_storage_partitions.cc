// JsonStorage: the partition records, kept per allocation.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "model/error_builders.h"
#include "storage/json_storage.h"
#include "storage/record_log_texts.h"

namespace qavo {
namespace {

// The stored partition `id`, or why there is none.
Result<PartitionState*> FindStoredPartition(StateDocument& document, const AllocationPartitionID& id) {
  // Two look-ups, so that the error tells a missing allocation from a missing partition.
  const auto partitions = document.partitions.find(id.allocation_id);
  if (partitions == document.partitions.end()) return Fail(ErrAllocationNotFound(id.allocation_id));
  const auto partition = partitions->second.find(id.partition_id);
  if (partition == partitions->second.end()) return Fail(ErrPartitionNotFound(id.partition_id));
  // Points into the document, so it is good only inside the update that handed the document over.
  return &partition->second;
}

// An update that changes the stored partition `id` with `change`.
StateChange ChangeStoredPartition(const AllocationPartitionID& id, std::function<void(PartitionState&)> change) {
  // The identifier is captured by reference and must outlive the returned change; the callers pass
  // their own parameter, which lives through the Update call. The function is moved in, so the
  // change owns it.
  return [&id, change = std::move(change)](StateDocument& document) -> Result<void> {
    const Result<PartitionState*> partition = FindStoredPartition(document, id);
    if (!partition) return Fail(partition.error());
    // Runs only once the partition is found, and returns nothing, so it cannot refuse the update.
    change(**partition);
    return {};
  };
}

// The keys of `partition` in those of `allocations` whose tables in
// `document` hold it, in ascending order.
template <typename Allocations>
std::vector<AllocationPartitionID> KeysOfPartition(const StateDocument& document, const Allocations& allocations,
                                                   const PartitionID& partition) {
  std::vector<AllocationPartitionID> keys;
  for (const auto& [allocation, record] : allocations) {
    // An allocation without a table in this document is passed over and is no error. The callers
    // rely on this, as their allocations may come from a later read.
    const auto partitions = document.partitions.find(allocation);
    if (partitions != document.partitions.end() && partitions->second.contains(partition)) {
      keys.push_back({allocation, partition});
    }
  }
  // Sorted here so that the result does not depend on the order in which the allocations were
  // given.
  std::ranges::sort(keys);
  return keys;
}

// The next stored partition of one allocation in a listing that merges the
// allocations' tables, each already in identifier order.
struct PartitionCursor {
  // Points at the key inside the document, not at the caller's list.
  const AllocationID* allocation;
  // Must differ from the end while the cursor is in the heap, because ListedAfter reads through
  // it.
  StoredPartitions::const_iterator next;
  StoredPartitions::const_iterator end;
};

// Orders cursors so that a heap's top is the partition listed first.
bool ListedAfter(const PartitionCursor& a, const PartitionCursor& b) {
  // The standard heap keeps the greatest element on top, so the comparison is turned round to
  // bring up the smallest. The partition decides first and the allocation breaks ties: p1 of a, p1
  // of b, then p2 of a.
  return std::tie(a.next->first, *a.allocation) > std::tie(b.next->first, *b.allocation);
}

}  // namespace

Result<void> JsonStorage::InsertPartition(const AllocationPartitionID& id, const PartitionState& partition) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    if (id.partition_id.IsInvalid()) return Fail(ErrPartitionNameIsInvalid(id.partition_id));
    const auto partitions = document.partitions.find(id.allocation_id);
    // Every allocation is given its table when it is inserted, so a missing table is reported as a
    // missing allocation.
    if (partitions == document.partitions.end()) return Fail(ErrAllocationNotFound(id.allocation_id));
    if (partitions->second.contains(id.partition_id)) return Fail(ErrPartitionAlreadyExists(id.partition_id));
    partitions->second.emplace(id.partition_id, partition);
    logger_->Debug2("insert_partition", "allocation_id", id.allocation_id.String(), "partition_id",
                    id.partition_id.String());
    return {};
  });
  if (!changed) return Fail(ErrAllocatedPartitionFailedToInsert(id, changed.error()));
  return {};
}

Result<void> JsonStorage::DeletePartition(const AllocationPartitionID& id) {
  return state_->Update([&](StateDocument& document) -> Result<void> {
    if (const Result<PartitionState*> partition = FindStoredPartition(document, id); !partition) {
      return Fail(partition.error());
    }
    // The check above proved that the table exists, so the subscript finds it and does not create
    // an empty one.
    document.partitions[id.allocation_id].erase(id.partition_id);
    logger_->Debug2("delete_partition", "id", id.String());
    return {};
  });
}

Result<void> JsonStorage::UpdatePartition(const AllocationPartitionID& id, const PartitionState& partition) {
  return state_->Update(ChangeStoredPartition(id, [&](PartitionState& stored) {
    // Replaces the whole record, the ready state and the relocatable flag included; the two
    // methods below change one of these and keep the rest.
    stored = partition;
    logger_->Debug2("update_partition", "allocation_id", id.allocation_id.String(), "partition_id",
                    id.partition_id.String());
  }));
}

Result<void> JsonStorage::UpdatePartitionReadyState(const AllocationPartitionID& id,
                                                    yorngrpc::PartitionReadyState ready_state) {
  // Unlike UpdatePartition, which returns the error as it is, this method and the next wrap it in
  // one that carries the partition's key.
  const Result<void> changed =
      state_->Update(ChangeStoredPartition(id, [&](PartitionState& stored) { stored.ready_state = ready_state; }));
  if (!changed) return Fail(ErrAllocatedPartitionFailedToUpdate(id, changed.error()));
  return {};
}

Result<void> JsonStorage::UpdatePartitionRelocatableFlag(const AllocationPartitionID& id, bool relocatable) {
  const Result<void> changed =
      state_->Update(ChangeStoredPartition(id, [&](PartitionState& stored) { stored.relocatable = relocatable; }));
  if (!changed) return Fail(ErrAllocatedPartitionFailedToUpdate(id, changed.error()));
  return {};
}

Result<AllocatedPartitionStates> JsonStorage::ListPartitions(const AllocationID& allocation) {
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(ErrAllocatedPartitionsFailedToList(allocation, document.error()));
  const auto partitions = (*document)->partitions.find(allocation);
  // An allocation with an empty table gives an empty list; only one without a table is an error.
  if (partitions == (*document)->partitions.end()) {
    return Fail(ErrAllocatedPartitionsFailedToList(allocation, ErrAllocationNotFound(allocation)));
  }
  AllocatedPartitionStates listed;
  for (const auto& [id, partition] : partitions->second)
    listed.emplace(AllocationPartitionID{allocation, id}, partition);
  return listed;
}

Result<StoredPartitionRecords> JsonStorage::ReadPartitionsOf(std::span<const AllocationID> allocations) {
  // Answered without a read, leaving the snapshot and revision at their defaults. The error below
  // also needs a first allocation to name.
  if (allocations.empty()) return StoredPartitionRecords();
  // The document and its revision come from one read, so the revision returned belongs to the
  // records returned.
  Result<RevisedSnapshot> read_at = state_->ReadRevised();
  if (!read_at) return Fail(ErrAllocatedPartitionsFailedToList(allocations.front(), read_at.error()));
  const StateDocument& document = *read_at->document;
  std::vector<PartitionCursor> cursors;
  cursors.reserve(allocations.size());
  // Counts the partitions of the tables so that the result is allocated once.
  std::size_t stored = 0;
  for (const AllocationID& allocation : allocations) {
    const auto partitions = document.partitions.find(allocation);
    if (partitions == document.partitions.end()) {
      return Fail(ErrAllocatedPartitionsFailedToList(allocation, ErrAllocationNotFound(allocation)));
    }
    // An empty table gets no cursor, since a cursor must have a partition to show. An allocation
    // given twice gets two, and its partitions are listed twice.
    if (!partitions->second.empty()) {
      cursors.push_back({&partitions->first, partitions->second.begin(), partitions->second.end()});
      stored += partitions->second.size();
    }
  }
  StoredPartitionRecords read;
  read.records.reserve(stored);
  // A merge of the sorted tables: the work grows with the partitions listed
  // times the logarithm of the number of allocations.
  std::ranges::make_heap(cursors, ListedAfter);
  while (!cursors.empty()) {
    // Moves the cursor with the smallest partition to the back and leaves the rest a heap. With p1
    // and p3 in a and p2 in b, the rounds give p1 from a, p2 from b and p3 from a.
    std::ranges::pop_heap(cursors, ListedAfter);
    PartitionCursor& cursor = cursors.back();
    // Stores the address of the record in the document and copies nothing.
    read.records.push_back(&*cursor.next);
    // A cursor at its end leaves for good; any other goes back into the heap under its next
    // partition.
    if (++cursor.next == cursor.end) {
      cursors.pop_back();
    } else {
      std::ranges::push_heap(cursors, ListedAfter);
    }
  }
  // The records point into this document, so the result carries the snapshot that keeps it alive.
  // Moving the snapshot does not move the document.
  read.snapshot = std::move(read_at->document);
  read.revision = read_at->revision;
  return read;
}

Result<AllocatedPartitionStates> JsonStorage::ListAllPartitions() {
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(ErrAllPartitionsFailedToList(document.error()));
  AllocatedPartitionStates listed;
  for (const auto& [allocation, partitions] : (*document)->partitions) {
    for (const auto& [id, partition] : partitions) listed.emplace(AllocationPartitionID{allocation, id}, partition);
  }
  return listed;
}

Result<std::vector<AllocationPartitionID>> JsonStorage::GetAllocationIDsForPartition(const PartitionID& partition) {
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(document.error());
  // A second read, so the allocations may be newer than the tables. One inserted in between has no
  // table in the first document and gives no key; one deleted in between is not listed at all.
  const Result<AllocationStates> allocations = ListAllocations();
  if (!allocations) return Fail(allocations.error());
  std::vector<AllocationPartitionID> keys = KeysOfPartition(**document, *allocations, partition);
  logger_->Debug2("GetAllocationIDsForPartition", "requested_partition_id", partition.String(), "allocations",
                  SortedKeyTexts(*allocations), "partitions", PartitionKeyTexts(keys), "error", nullptr);
  return keys;
}

Result<std::vector<AllocationPartitionID>> JsonStorage::FindAllocatedPartitionsByID(const UserID& user,
                                                                                    const PartitionID& partition) {
  // Read before the user is looked up, so an unreadable state is reported ahead of an unknown
  // user.
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(document.error());
  const Result<UserState> record = GetUser(user);
  if (!record) return Fail(record.error());
  // An admin is matched against every stored allocation, in reads of its own; other users only
  // against those on their record.
  if (record->IsAdmin()) return GetAllocationIDsForPartition(partition);
  const Result<AllocationStates> allocations = ListUserAllocations(user);
  if (!allocations) return Fail(allocations.error());
  // An allocation on the user's record that is not stored is still in this list, and gives no key
  // unless the document has a table for it.
  std::vector<AllocationPartitionID> keys = KeysOfPartition(**document, *allocations, partition);
  logger_->Debug2("FindAllocatedPartitionsByID", "requested_partition_id", partition.String(), "user_id", user.String(),
                  "is_admin", false, "allocations", SortedKeyTexts(*allocations), "partitions", PartitionKeyTexts(keys),
                  "error", nullptr);
  return keys;
}

}  // namespace qavo
