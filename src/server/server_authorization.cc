// The authorisation of a call: the caller, its access key and its role.
#include "base/kind_message.h"
#include "base/quote.h"
#include "model/error_kinds.h"
#include "server/call_metadata.h"
#include "server/server.h"

namespace qavo {

Result<Context> Server::AuthorizeCall(const Context& ctx, bool needs_admin) {
  const Result<Caller> caller = callers_.GetUserFromContext(ctx);
  if (!caller) return Fail(caller.error());
  if (secure_mode_) {
    const Result<AccessKey> key = GetAccessKey(ctx);
    if (!key) return Fail(key.error());
    if (!verified_keys_.Matches(caller->id.String(), caller->record.access_key_hash, *key)) {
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
