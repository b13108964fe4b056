#include "server/authorization/access_key_checks.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/when_ended.h"
#include "base/os/usable_cpus.h"

namespace qavo {

std::size_t AccessKeyChecks::DefaultSlots() { return std::max<std::size_t>(2, UsableCpus()) - 1; }

AccessKeyChecks::AccessKeyChecks(VerifiedAccessKeys::HashCheck check, std::size_t slots)
    : verified_(std::move(check)), bcrypt_runs_(slots, "qavo-key-check") {}

AccessKeyChecks::~AccessKeyChecks() {
  RoundRobinQueue<Check> queued;
  {
    const std::lock_guard lock(mu_);
    std::swap(queued, queued_);
  }
  // Nobody waits for them any more: a stop has ended their calls, or is
  // about to. The executor's tasks left find nothing to take.
  while (std::optional<Check> check = queued.Pop()) Answer(*check, Dropped(*check));
}

void AccessKeyChecks::MatchThen(const Context& ctx, std::string peer, std::string user, std::string hash, AccessKey key,
                                Matched matched) {
  if (verified_.Remembers(user, hash, key)) return matched(true);
  Check check{ctx, std::move(user), std::move(hash), std::move(key), std::move(matched)};
  if (!Queue(std::move(peer), check)) return RefuseAtItsEnd(std::move(check));
  bcrypt_runs_.Submit([this] { CompareNext(); });
}

void AccessKeyChecks::Stop() {
  RoundRobinQueue<Check> queued;
  {
    const std::lock_guard lock(mu_);
    stopped_ = true;
    std::swap(queued, queued_);
  }
  // The executor's tasks left find nothing to take.
  while (std::optional<Check> check = queued.Pop()) RefuseAtItsEnd(*std::move(check));
}

bool AccessKeyChecks::Queue(std::string peer, Check& check) {
  const std::lock_guard lock(mu_);
  if (stopped_) return false;
  queued_.Push(std::move(peer), std::move(check));
  return true;
}

void AccessKeyChecks::CompareNext() {
  std::vector<Check> ended;
  std::optional<Check> next;
  {
    const std::lock_guard lock(mu_);
    while (std::optional<Check> check = queued_.Pop()) {
      if (!check->ctx.Done()) {
        next = std::move(check);
        break;
      }
      ended.push_back(*std::move(check));
    }
  }
  for (const Check& check : ended) Answer(check, Dropped(check));
  if (!next) return;
  Answer(*next, verified_.Matches(next->user, next->hash, next->key));
}

void AccessKeyChecks::Answer(const Check& check, Result<bool> matches) {
  // A refusal, dropped or compared wrong, only logs and completes its call.
  // Were its slot given up, the executor would summon a thread for the
  // checks queued meanwhile.
  if (!matches || !*matches) return check.matched(std::move(matches));
  const BlockingRegion rest_of_the_call;
  check.matched(std::move(matches));
}

void AccessKeyChecks::RefuseAtItsEnd(Check check) {
  WhenEnded(check.ctx, [matched = std::move(check.matched)](Error ended) { matched(Fail(std::move(ended))); });
}

Result<bool> AccessKeyChecks::Dropped(const Check& check) {
  return Fail(check.ctx.Err().value_or(Error::Of(kCanceled)));
}

}  // namespace qavo
