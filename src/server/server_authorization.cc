// The authorisation of a call: the caller, its access key and its role.
#include <optional>
#include <utility>

#include "base/error/kind_message.h"
#include "base/text/quote.h"
#include "model/error_kinds.h"
#include "server/authorization/call_metadata.h"
#include "server/server.h"

namespace qavo {

Result<PendingAuthorization> Server::BeginAuthorization(const Context& ctx, bool needs_admin) {
  Result<Caller> caller = callers_.GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  // Carried along rather than returned, because the access key is judged before the role.
  std::optional<Error> role_refusal;
  if (needs_admin && !caller->record.IsAdmin()) {
    role_refusal =
        KindMessage(ErrAccessDenied, "{0}: user {1} is not authorized to call admin APIs", Quote(caller->id.String()));
  }
  // Returns before the metadata is searched for a key, so a call without one passes here.
  if (!secure_mode_) return PendingAuthorization(ctx, std::move(role_refusal));
  Result<AccessKey> key = GetAccessKey(ctx);
  if (!key) return Fail(key.error());
  // The caller is not used after this, so its stored hash can be moved out; the role refusal was
  // already built from its id.
  return PendingAuthorization(ctx, std::move(role_refusal), key_checks_, caller->id.String(),
                              std::move(caller->record.access_key_hash), std::move(*key));
}

void Server::StopKeyChecks() { key_checks_.Stop(); }

}  // namespace qavo
