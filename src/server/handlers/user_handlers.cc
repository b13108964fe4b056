// The handlers of the API users: creating one with its access key (and, in
// secure mode, its client certificate), changing its role and allocations,
// listing and removing users.
//
// A created user's access key leaves the server once, in the reply; the
// store keeps only its hash. A user is stored only together with its
// certificate in secure mode: when the certificate cannot be issued the
// stored record is taken back, and removing a user removes its certificate
// files, so that its identifier can be created again.
//
// Certificate files are never overwritten, so files left without a stored
// user would keep their identifier from ever being created again. Hence a
// user's record is stored before its files are written and removed after
// they are gone: a server stopped between the two steps leaves a stored
// user, which the next removal removes, whether its files are there or
// not.
#include "server/handlers/allocation_user_handlers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/error/kind_message.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "schema/enum_text.h"
#include "schema/message_text.h"
#include "security/access_key.h"
#include "security/user_certificates.h"
#include "server/authorization/call_metadata.h"

namespace qavo {
namespace {

Error ErrNoUserDefinition() {
  return KindMessage(ErrInvalidArgument, "{0}: no user's specification specified in the request");
}

Error ErrNoCredentialsManager() { return Error("credentials manager not found, please contact administrator"); }

bool Holds(const yorngrpc::UserSpec& spec, const std::string& allocation) {
  return std::ranges::find(spec.allocation_ids(), allocation) != spec.allocation_ids().end();
}

void RemoveEvery(yorngrpc::UserSpec& spec, const std::string& allocation) {
  auto& ids = *spec.mutable_allocation_ids();
  ids.erase(std::remove(ids.begin(), ids.end(), allocation), ids.end());
}

}  // namespace

Result<yorngrpc::CreateUserReply> AllocationUserHandlers::CreateUser(const Context& ctx,
                                                                     const yorngrpc::CreateUserRequest& request) {
  const UserID id = NewUserID(request.user().id());
  if (id.IsInvalid()) return Fail(ErrUserNameIsInvalid(id));
  if (!request.user().has_spec()) return Fail(ErrNoUserDefinition());

  UserState user;
  yorngrpc::UserSpec& spec = user.spec.emplace();
  spec = request.user().spec();
  if (spec.default_allocation_id().empty() && !spec.allocation_ids().empty()) {
    spec.set_default_allocation_id(spec.allocation_ids(0));
  }

  Result<GeneratedAccessKey> key = GenerateRandomAccessKey();
  if (!key) return Fail(Error("error generating access key for the user: " + key.error().message()));
  user.access_key_hash = key->hash;

  if (auto inserted = storage_.InsertUser(id, user); !inserted) return Fail(inserted.error());
  if (secure_mode_) {
    Result<void> issued =
        certificates_ != nullptr ? certificates_->AddUser(id) : Result<void>(Fail(ErrNoCredentialsManager()));
    if (!issued) {
      // Nobody would ever learn this user's key: take the record back.
      if (auto undone = storage_.DeleteUser(id); !undone) {
        logger(ctx).Error("create_user_undo_failed", "user_id", id.String(), "error", undone.error());
      }
      return Fail(issued.error());
    }
  }

  Result<UserState> stored = storage_.GetUser(id);
  if (!stored) return Fail(stored.error());
  yorngrpc::CreateUserReply reply;
  reply.set_user_id(id.String());
  reply.set_access_key(key->key.String());
  if (stored->spec) *reply.mutable_spec() = *stored->spec;
  return reply;
}

Result<yorngrpc::RemoveUserReply> AllocationUserHandlers::RemoveUser(const Context& ctx,
                                                                     const yorngrpc::RemoveUserRequest& request) {
  const UserID target = NewUserID(request.user_id());
  Result<UserID> caller = GetUserIDFromMetadata(ctx, secure_mode_);
  if (!caller) return Fail(caller.error());
  if (*caller == target) return Fail(ErrUserFailedToRemoveOwnID());
  if (certificates_ != nullptr) {
    if (auto removed = certificates_->RemoveUser(target); !removed) return Fail(removed.error());
  }
  if (auto deleted = storage_.DeleteUser(target); !deleted) return Fail(deleted.error());
  return yorngrpc::RemoveUserReply();
}

Result<yorngrpc::ChangeUserReply> AllocationUserHandlers::ChangeUser(const Context&,
                                                                     const yorngrpc::ChangeUserRequest& request) {
  const UserID target = NewUserID(request.user_id());
  Result<UserState> user = storage_.GetUser(target);
  if (!user) return Fail(user.error());
  yorngrpc::UserSpec& spec = user->spec ? *user->spec : user->spec.emplace();
  log_->Debug("admin_change_user", "user_id", target.String(), "current_state", MessageText(spec));

  if (request.user_role() != yorngrpc::UR_UNDEFINED) {
    log_->Debug("admin_change_user", "user_id", target.String(), "set_role", EnumText(request.user_role()));
    spec.set_user_role(request.user_role());
  }
  for (const std::string& allocation : request.add_allocation_ids()) {
    if (allocation.empty()) continue;
    if (Holds(spec, allocation)) return Fail(ErrUserAlreadyInAllocation(target, AllocationID(allocation)));
    log_->Debug("admin_change_user", "user_id", target.String(), "add_allocation_id", allocation);
    spec.add_allocation_ids(allocation);
  }
  for (const std::string& allocation : request.remove_allocation_ids()) {
    if (allocation.empty()) continue;
    if (!Holds(spec, allocation)) return Fail(ErrUserNotInAllocation(target, AllocationID(allocation)));
    log_->Debug("admin_change_user", "user_id", target.String(), "remove_allocation_id", allocation);
    RemoveEvery(spec, allocation);
  }
  if (const std::string& allocation = request.default_allocation_id(); !allocation.empty()) {
    log_->Debug("admin_change_user", "user_id", target.String(), "set_default_allocation_id", allocation);
    if (!Holds(spec, allocation)) return Fail(ErrUserNotInAllocation(target, AllocationID(allocation)));
    spec.set_default_allocation_id(allocation);
  }

  if (auto updated = storage_.UpdateUser(target, *user); !updated) return Fail(updated.error());
  Result<UserState> stored = storage_.GetUser(target);
  if (!stored) return Fail(stored.error());
  yorngrpc::ChangeUserReply reply;
  reply.mutable_user()->set_id(request.user_id());
  if (stored->spec) *reply.mutable_user()->mutable_spec() = *stored->spec;
  return reply;
}

Result<yorngrpc::ListUsersReply> AllocationUserHandlers::ListUsers(const Context&, const yorngrpc::ListUsersRequest&) {
  Result<UserStates> users = storage_.ListUsers();
  if (!users) return Fail(users.error());
  std::vector<std::pair<UserID, UserState*>> sorted;
  sorted.reserve(users->size());
  for (auto& [id, user] : *users) sorted.emplace_back(id, &user);
  std::ranges::sort(sorted, {}, [](const auto& entry) { return entry.first.String(); });

  yorngrpc::ListUsersReply reply;
  for (const auto& [id, user] : sorted) {
    yorngrpc::User& listed = *reply.add_users();
    listed.set_id(id.String());
    if (user->spec) *listed.mutable_spec() = *user->spec;
  }
  return reply;
}

Result<yorngrpc::ChangeUserConfigReply> AllocationUserHandlers::ChangeUserConfig(
    const Context& ctx, const yorngrpc::ChangeUserConfigRequest&) {
  if (Result<UserID> caller = GetUserIDFromMetadata(ctx, secure_mode_); !caller) return Fail(caller.error());
  return yorngrpc::ChangeUserConfigReply();
}

}  // namespace qavo
