// AccessKeyChecks compares the access keys that callers present with the
// stored bcrypt hashes, for the authorisation of calls, away from the
// service lock and from gRPC's threads. A key accepted before for the same
// user and hash is answered at once from the remembered keys
// (VerifiedAccessKeys). Any other key, a wrong one above all, costs a
// bcrypt run (about 60 ms at cost 10) on an executor of the checks' own,
// with one slot per core but one (at least one): callers with wrong keys
// wait for one another, not the callers whose keys are known, and however
// many wrong keys arrive a core is left for the calls being served.
//
// Thread-safety: every method may be called from any number of threads at
// once. The destructor runs the checks still queued, then joins the
// executor's threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/async/executor.h"
#include "security/access_key.h"
#include "security/verified_access_keys.h"

namespace qavo {

class AccessKeyChecks {
 public:
  using Matched = std::function<void(bool matches)>;

  // `check` is the bcrypt comparison; tests give one they can hold.
  explicit AccessKeyChecks(VerifiedAccessKeys::HashCheck check = AccessKeyMatchesHash);

  // Whether `key` matches `hash`, the stored hash of `user`, checked on the
  // calling thread.
  bool Matches(const std::string& user, std::string_view hash, const AccessKey& key);

  // Calls `matched` with whether `key` matches `hash`, the stored hash of
  // `user`: at once, on the calling thread, when the key is remembered;
  // otherwise on the executor's thread once bcrypt has run. `matched` may
  // wait (it goes on with the call, to its handler): it holds no slot of
  // the checks while it does.
  void MatchThen(std::string user, std::string hash, AccessKey key, Matched matched);

 private:
  VerifiedAccessKeys verified_;
  Executor bcrypt_runs_;  // last: its destructor runs queued checks, which use verified_
};

}  // namespace qavo
