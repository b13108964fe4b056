// AccessKeyChecks compares the access keys that callers present with the
// stored bcrypt hashes, for the authorisation of calls, away from the
// service lock and from gRPC's threads. A key accepted before for the same
// user and hash is answered at once from the remembered keys
// (VerifiedAccessKeys). Any other key, a wrong one above all, costs a
// bcrypt run (about 60 ms at cost 10) on an executor of the checks' own,
// with a set number of slots (by default one per CPU the process may use
// but one, at least one): callers with wrong keys wait for one another, not
// the callers whose keys are known, and however many wrong keys arrive a
// CPU is left for the calls being served.
//
// The checks waiting for a slot are taken in turns over the peers that
// queued them, each peer's oldest first (RoundRobinQueue). A peer is who
// the TLS handshake of the call's connection verified, not the user the
// call names, which any peer may claim: a flood of wrong keys from one
// peer, in whatever user's name, holds another peer's first call back by at
// most one comparison per peer ahead of it. A check whose call has ended by
// the time it is taken (its deadline passed, its client cancelled) is
// dropped without a bcrypt run: nobody waits for its answer, and a right
// key is not remembered for it.
//
// Once the servers stop (Stop), no comparison begins: gRPC tells each call
// of its end only a moment later, and the slots would meanwhile run bcrypt
// for calls about to end. Each check not yet compared is then refused with
// its call's end, once that comes, as a call waiting for the service lock
// is; its client sees what the stop gives it.
//
// Thread-safety: every method may be called from any number of threads at
// once; none once the destructor has begun. The destructor drops the
// checks still queued, comparing none, then waits for the comparisons under
// way.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "base/async/context.h"
#include "base/async/executor.h"
#include "base/error/error.h"
#include "security/access_key.h"
#include "security/verified_access_keys.h"
#include "server/authorization/round_robin_queue.h"

namespace qavo {

class AccessKeyChecks {
 public:
  // Whether the key matched; or, for a check dropped unrun, the error of
  // its call's end.
  using Matched = std::function<void(Result<bool> matches)>;

  // One per CPU the process may use but one, and at least one: the CPUs of
  // the calling thread's affinity mask (the process's, read where the
  // start-up sizes the checks), fewer under the cgroups' CPU quota
  // (UsableCpus), counted now.
  static std::size_t DefaultSlots();

  // `check` is the bcrypt comparison and `slots` how many run at once;
  // tests give a comparison they can hold, and one slot.
  explicit AccessKeyChecks(VerifiedAccessKeys::HashCheck check = AccessKeyMatchesHash,
                           std::size_t slots = DefaultSlots());
  ~AccessKeyChecks();
  AccessKeyChecks(const AccessKeyChecks&) = delete;
  AccessKeyChecks& operator=(const AccessKeyChecks&) = delete;

  // Calls `matched` with whether `key` matches `hash`, the stored hash of
  // `user`, for the call of `ctx`: at once, on the calling thread, when the
  // key is remembered; otherwise on the executor's thread once bcrypt has
  // run, the check having waited in the turn of `peer` (whom the TLS
  // handshake of the call's connection verified). When the call has ended
  // before its check is taken from the queue, `matched` gets the error
  // `ctx` ended with, and bcrypt does not run; so too once the checks have
  // stopped, on the thread that ends the call.
  // For a key that matched, `matched` may wait (it goes on with the call,
  // to its handler, on this thread, named "qavo-key-check"): it holds no
  // slot of the checks while it does. For any
  // other outcome it must not wait: it runs in the slot, so that a refusal
  // only completes its call, and a flood of them adds no thread.
  void MatchThen(const Context& ctx, std::string peer, std::string user, std::string hash, AccessKey key,
                 Matched matched);

  // The servers are stopping: from now on no comparison begins. The
  // comparisons under way run to their ends; every other check, queued or
  // yet to come, is refused with its call's end once its call ends.
  void Stop();

 private:
  struct Check {
    Context ctx;  // the call's
    std::string user;
    std::string hash;
    AccessKey key;
    Matched matched;
  };

  // Queues `check` in `peer`'s turn; false, leaving `check` as it is, once
  // the checks have stopped.
  bool Queue(std::string peer, Check& check);
  // One executor task per queued check: takes the next check whose call
  // has not ended, drops the ended ones met on the way, and compares it.
  void CompareNext();
  // Refuses `check` uncompared once its call has ended.
  static void RefuseAtItsEnd(Check check);
  // Hands `check` its outcome, giving the slot up meanwhile for a match.
  static void Answer(const Check& check, Result<bool> matches);
  // A dropped check's outcome: the error its call ended with.
  static Result<bool> Dropped(const Check& check);

  VerifiedAccessKeys verified_;
  std::mutex mu_;
  RoundRobinQueue<Check> queued_;  // by peer; guarded by mu_
  bool stopped_ = false;           // guarded by mu_
  Executor bcrypt_runs_;           // last: its destructor runs the tasks left, which use the members above
};

}  // namespace qavo
