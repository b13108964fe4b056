// JsonStorage: the API users' records.
#include <algorithm>
#include <utility>

#include "model/error_builders.h"
#include "storage/json_storage.h"

namespace qavo {
namespace {

// The first allocation of `user`, in list order, that is not stored.
Result<void> CheckUserAllocationsExist(const StateDocument& document, const UserState& user) {
  // A record without a definition names no allocations, so it passes.
  if (!user.spec) return {};
  for (const std::string& allocation : user.spec->allocation_ids()) {
    if (!document.allocations.contains(AllocationID(allocation)))
      return Fail(ErrAllocationNotFound(AllocationID(allocation)));
  }
  return {};
}

// `user` with its allocations in ascending byte order.
UserState WithSortedAllocations(UserState user) {
  // Only the copy is sorted; the caller's record keeps its order.
  if (user.spec) std::ranges::sort(*user.spec->mutable_allocation_ids());
  return user;
}

}  // namespace

Result<void> JsonStorage::InsertUser(const UserID& id, const UserState& user) {
  // The change returns the bare cause, and the one wrap after Update puts the insert's context on
  // every failure, including those of reading or writing the state.
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    if (id.IsInvalid()) return Fail(ErrUserNameIsInvalid(id));
    if (document.users.contains(id)) return Fail(ErrUserAlreadyExists(id));
    // The list is checked as given, before it is sorted: with al2 stored, {al2, al9, al8} is
    // refused over al9.
    if (auto checked = CheckUserAllocationsExist(document, user); !checked) return checked;
    document.users.emplace(id, WithSortedAllocations(user));
    return {};
  });
  if (!changed) return Fail(ErrUserFailedToInsert(id, changed.error()));
  return {};
}

Result<void> JsonStorage::UpdateUser(const UserID& id, const UserState& user) {
  return state_->Update([&](StateDocument& document) -> Result<void> {
    if (id.IsInvalid()) return Fail(ErrUserNameIsInvalid(id));
    const auto stored = document.users.find(id);
    if (stored == document.users.end()) return Fail(ErrUserNotFound(id));
    // Sorting comes before the check here, so the error names the first unknown allocation in byte
    // order: {al9, al1, al8} with al1 stored is refused over al8, not al9.
    UserState sorted = WithSortedAllocations(user);
    if (auto checked = CheckUserAllocationsExist(document, sorted); !checked) return checked;
    stored->second = std::move(sorted);
    return {};
  });
}

Result<void> JsonStorage::DeleteUser(const UserID& user) {
  return state_->Update([&](StateDocument& document) -> Result<void> {
    // There is no separate check for an invalid identifier: erase finds no such record and the
    // answer is not found.
    if (document.users.erase(user) == 0) return Fail(ErrUserNotFound(user));
    return {};
  });
}

Result<UserStates> JsonStorage::ListUsers() {
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(ErrUsersFailedToList(document.error()));
  // The records are copied out of the snapshot, so the result outlives it.
  return UserStates((*document)->users.begin(), (*document)->users.end());
}

Result<UserState> JsonStorage::GetUser(const UserID& user) {
  // Answered before the read, so an invalid identifier is unknown even when the state cannot be
  // read.
  if (user.IsInvalid()) return Fail(ErrUserNotFound(user));
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(ErrUsersFailedToList(document.error()));
  const auto record = (*document)->users.find(user);
  if (record == (*document)->users.end()) return Fail(ErrUserNotFound(user));
  return record->second;
}

}  // namespace qavo
