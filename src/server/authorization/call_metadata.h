// The caller's identity as a call's incoming metadata states it: the user
// identifier under "user_id" and, in secure mode, the access key under
// "access_key". Both are read from the call's context (rpc/incoming_metadata.h),
// so the call pipeline and the handlers read them alike.
//
// Thread-safety: pure functions of the context.
#pragma once

#include <string_view>

#include "base/async/context.h"
#include "base/error/error.h"
#include "model/identifiers.h"
#include "security/access_key.h"

namespace qavo {

inline constexpr std::string_view kUserIdMetadataKey = "user_id";
inline constexpr std::string_view kAccessKeyMetadataKey = "access_key";

// The one "user_id" value without the white space around it. Fails when
// the context carries no metadata ("invalid argument: can't get metadata in
// GRPC request"), when the value is missing (secure mode: "permission
// denied: no user_id metadata in GRPC request"; otherwise "user_id metadata
// in GRPC request is unknown", of the not-found kind), when there are
// several ("invalid argument: unexpected number of user_id metadata in GRPC
// request: 2") and when it is empty once trimmed ("user \"\" is invalid").
Result<UserID> GetUserIDFromMetadata(const Context& ctx, bool secure);

// The first "access_key" value, unchanged; "can't get access key" (of no
// kind) when there is none.
Result<AccessKey> GetAccessKey(const Context& ctx);

}  // namespace qavo
