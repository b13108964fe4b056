// PendingAuthorization is what is left of a call's authorisation once the
// caller's stored record has been read (in a turn of the service lock, but
// for the version query, whose record is read beside it): in secure mode
// the access key presented compared with the record's bcrypt hash, then
// the caller's role. None of it needs the lock, so a key that bcrypt must
// check (a wrong one, or a right one not seen before) costs its own caller
// that time, not every caller waiting for the lock.
//
// The decision is that of the moment the record was read. A key changed or
// a user removed after the read is seen from the caller's next call on,
// just as a change made between a call's authorisation and its handler
// (two turns of the lock) always was. The remembered keys answer only for
// the very hash a call read, so a check against a hash read before a
// change never lets the old key in for a call that reads the new one.
//
// Thread-safety: a value, finished once, on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/async/context.h"
#include "base/error/error.h"
#include "security/access_key.h"

namespace qavo {

class AccessKeyChecks;

class PendingAuthorization {
 public:
  using Decided = std::function<void(Result<Context> authorized)>;

  // Nothing to compare: the call goes on with `ctx`, or is refused with
  // `role_refusal`.
  explicit PendingAuthorization(Context ctx, std::optional<Error> role_refusal = std::nullopt);
  // `key` is compared first with `hash`, the stored hash of `user`, through
  // `checks` (which must outlive this); a mismatch refuses the call as
  // "access denied: invalid access key".
  PendingAuthorization(Context ctx, std::optional<Error> role_refusal, AccessKeyChecks& checks, std::string user,
                       std::string hash, AccessKey key);

  // Calls `decided` with the decision: at once, on the calling thread, when
  // it needs no bcrypt run; otherwise on a thread of the key checks, once
  // the key's turn has come: that of `peer`, whom the TLS handshake of the
  // call's connection verified, whatever user the call names. A call that
  // ends before its key is compared is refused with the error its context
  // ended with, as a wait for the service lock ends.
  void FinishThen(std::string peer, Decided decided) &&;

 private:
  struct PresentedKey {
    AccessKeyChecks* checks;
    std::string user;
    std::string hash;  // the user's, as read
    AccessKey key;
  };

  // The decision once the key, if any, `matches`.
  Result<Context> Decision(bool matches) &&;

  Context ctx_;
  std::optional<Error> role_refusal_;
  std::optional<PresentedKey> presented_;  // secure mode only
};

// Calls `decided` with the decision of an authorisation begun as `pending`
// for a call from `peer`: a refusal before the key check at once, as it
// is; otherwise as FinishThen does.
void FinishAuthorizationThen(Result<PendingAuthorization> pending, std::string peer,
                             PendingAuthorization::Decided decided);

}  // namespace qavo
