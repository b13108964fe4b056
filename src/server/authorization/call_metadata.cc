/*
 * Reads the caller's user identifier and access key out of the incoming metadata. The two differ
 * in strictness: a repeated identifier is refused, while for a repeated key the first value
 * counts.
 */
#include "server/authorization/call_metadata.h"

#include <iterator>
#include <string>

#include "base/error/kind_message.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "rpc/incoming_metadata.h"

namespace qavo {

Result<UserID> GetUserIDFromMetadata(const Context& ctx, bool secure) {
  const Metadata* metadata = IncomingMetadata(ctx);
  if (metadata == nullptr) return Fail(KindMessage(ErrInvalidArgument, "{0}: can't get metadata in GRPC request"));
  const auto [first, last] = metadata->equal_range(std::string(kUserIdMetadataKey));
  const auto values = std::distance(first, last);
  if (values == 0) {
    // The error kind matters to GetUserFromContext: outside secure mode it takes a not-found error
    // as leave to serve the call as an administrator, but refuses an invalid-argument one.
    if (secure)
      return Fail(KindMessage(ErrEntityPermissionDenied, "{0}: no {1} metadata in GRPC request", kUserIdMetadataKey));
    return Fail(KindMessage(ErrEntityIsNotFound, "{1} metadata in GRPC request {0}", kUserIdMetadataKey));
  }
  if (values > 1) {
    return Fail(KindMessage(ErrInvalidArgument, "{0}: unexpected number of {1} metadata in GRPC request: {2}",
                            kUserIdMetadataKey, values));
  }
  UserID user = NewUserID(first->second);
  if (user.IsInvalid()) return Fail(ErrUserNameIsInvalid(user));
  return user;
}

Result<AccessKey> GetAccessKey(const Context& ctx) {
  const Metadata* metadata = IncomingMetadata(ctx);
  if (metadata != nullptr) {
    // Values of one key keep the order they came in; lower_bound is the first.
    const auto key = metadata->lower_bound(std::string(kAccessKeyMetadataKey));
    // Without the key, lower_bound yields the next greater entry or the end, so both must be ruled
    // out before the value is used.
    if (key != metadata->end() && key->first == kAccessKeyMetadataKey) return AccessKey(key->second);
  }
  return Fail(Error("can't get access key"));
}

}  // namespace qavo
