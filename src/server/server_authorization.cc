// The caller's identity and the authorisation of a call.
#include <vector>

#include "base/kind_message.h"
#include "base/quote.h"
#include "model/error_kinds.h"
#include "qavouser.pb.h"
#include "server/call_metadata.h"
#include "server/server.h"

namespace qavo {
namespace {

// Outside secure mode a caller that names no user, a blank one or one that
// is not stored is served as an administrator: these are the errors of
// those three cases.
bool NamesNoStoredUser(const Error& err) { return Is(err, ErrEntityIsNotFound) || Is(err, ErrEntityIsInvalid); }

UserState ImpersonatedAdministrator() {
  UserState administrator;
  administrator.Spec.emplace();
  administrator.Spec->set_user_role(yorngrpc::UR_ADMIN);
  return administrator;
}

std::vector<std::string> AllocationsOf(const UserState& user) {
  if (!user.Spec) return {};
  return {user.Spec->allocation_ids().begin(), user.Spec->allocation_ids().end()};
}

}  // namespace

Result<Caller> Server::GetUserFromContext(const Context& ctx) {
  Caller caller;
  if (Result<UserID> read = GetUserIDFromMetadata(ctx, secure_mode_)) {
    caller.id = std::move(*read);
  } else if (secure_mode_ || !NamesNoStoredUser(read.error())) {
    logger(ctx).Error("getUserFromContext", "user_id", caller.id.String(), "error", read.error());
    return Fail(read.error());
  }

  if (Result<UserState> record = storage_.GetUser(caller.id)) {
    caller.record = std::move(*record);
  } else if (!secure_mode_ && NamesNoStoredUser(record.error())) {
    logger(ctx).Debug4("getUserFromContext", "impersonate_user_as_admin");
    caller.record = ImpersonatedAdministrator();
  } else {
    logger(ctx).Error("getUserFromContext", "user_id", caller.id.String(), "error", record.error());
    return Fail(record.error());
  }

  logger(ctx).Notice("getUserFromContext", "user_id", caller.id.String(), "user_is_admin", caller.record.IsAdmin(),
                     "user_allocations", AllocationsOf(caller.record));
  return caller;
}

Result<Context> Server::AuthorizeCall(const Context& ctx, bool needs_admin) {
  const Result<Caller> caller = GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  if (secure_mode_) {
    const Result<AccessKey> key = GetAccessKey(ctx);
    if (!key) return Fail(key.error());
    if (!verified_keys_.Matches(caller->id.String(), caller->record.AccessKeyHash, *key)) {
      return Fail(KindMessage(ErrAccessDenied, "{0}: invalid access key"));
    }
  }
  if (needs_admin && !caller->record.IsAdmin()) {
    return Fail(
        KindMessage(ErrAccessDenied, "{0}: user {1} is not authorized to call admin APIs", Quote(caller->id.String())));
  }
  return ctx;
}

}  // namespace qavo
