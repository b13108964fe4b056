// VerifiedAccessKeys checks presented access keys against stored bcrypt
// hashes and remembers the checks that succeeded, so that a user who
// presents the same key again costs a keyed digest instead of a bcrypt run.
//
// A success is remembered per user, with the stored hash it matched and a
// keyed digest of the key (HMAC-SHA-256 under a random secret of the
// object, so the memory never holds the key in the clear, nor a digest that
// could be searched for keys outside the process). It answers only when the
// same user presents the same key against the same stored hash; a changed
// hash (a rotated key, a user removed and made again) forgets it. A key that
// does not match is checked with bcrypt every time and is never remembered.
// The user's record itself is the caller's to read fresh at each call: a
// removed user never reaches the check.
//
// Thread-safety: Matches may be called from any number of threads at once;
// bcrypt runs outside the object's lock.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "security/access_key.h"

namespace qavo {

class VerifiedAccessKeys {
 public:
  // The bcrypt check; tests count its runs.
  using HashCheck = std::function<bool(std::string_view hash, const AccessKey& key)>;

  explicit VerifiedAccessKeys(HashCheck check = AccessKeyMatchesHash);

  // Whether `key` matches `hash`, the stored hash of `user`.
  bool Matches(const std::string& user, std::string_view hash, const AccessKey& key);

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Verified {
    std::string hash;
    Digest key_digest{};
  };

  Digest DigestOf(const AccessKey& key) const;

  const HashCheck check_;
  std::array<unsigned char, 32> secret_{};  // the digest's key, random per object
  // Without a secret nothing is remembered: every check runs bcrypt.
  const bool has_secret_;
  std::mutex lock_;
  std::unordered_map<std::string, Verified> verified_;  // by user; guarded by lock_
};

}  // namespace qavo
