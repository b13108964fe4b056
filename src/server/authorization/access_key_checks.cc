#include "server/authorization/access_key_checks.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace qavo {
namespace {

// One per core but one, and at least one.
std::size_t BcryptSlots() { return std::max(2U, std::thread::hardware_concurrency()) - 1; }

}  // namespace

AccessKeyChecks::AccessKeyChecks(VerifiedAccessKeys::HashCheck check)
    : verified_(std::move(check)), bcrypt_runs_(BcryptSlots()) {}

bool AccessKeyChecks::Matches(const std::string& user, std::string_view hash, const AccessKey& key) {
  return verified_.Matches(user, hash, key);
}

void AccessKeyChecks::MatchThen(std::string user, std::string hash, AccessKey key, Matched matched) {
  if (verified_.Remembers(user, hash, key)) return matched(true);
  bcrypt_runs_.Submit(
      [this, user = std::move(user), hash = std::move(hash), key = std::move(key), matched = std::move(matched)] {
        const bool matches = verified_.Matches(user, hash, key);
        const BlockingRegion rest_of_the_call;
        matched(matches);
      });
}

}  // namespace qavo
