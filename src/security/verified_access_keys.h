// VerifiedAccessKeys checks presented access keys against stored bcrypt
// hashes and remembers the checks that succeeded, so that a user who
// presents the same key again costs a keyed digest instead of a bcrypt run.
//
// A success is remembered per user, with the stored hash it matched and a
// keyed digest of the key (HMAC-SHA-256 under a random secret of the
// object, so the memory never holds the key in the clear, nor a digest that
// could be searched for keys outside the process). The digest's algorithm is
// looked up and keyed once, when the object is made; each check copies that
// keyed state. It answers only when the
// same user presents the same key against the same stored hash; a changed
// hash (a rotated key, a user removed and made again) forgets it. A key that
// does not match is checked with bcrypt every time and is never remembered.
// Remembers asks the memory alone, so that a caller can answer a key seen
// before at once and run bcrypt for any other elsewhere.
// The user's record itself is the caller's to read fresh at each call: a
// removed user never reaches the check.
//
// Thread-safety: Matches may be called from any number of threads at once;
// bcrypt runs outside the object's lock.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "security/access_key.h"
#include "security/openssl_handles.h"

namespace qavo {

class VerifiedAccessKeys {
 public:
  // The bcrypt check; tests count its runs.
  using HashCheck = std::function<bool(std::string_view hash, const AccessKey& key)>;

  explicit VerifiedAccessKeys(HashCheck check = AccessKeyMatchesHash);

  // Whether `key` matches `hash`, the stored hash of `user`.
  bool Matches(const std::string& user, std::string_view hash, const AccessKey& key);

  // Whether a check of the same key against the same hash of `user`
  // succeeded before: Matches without the bcrypt run. False tells nothing.
  bool Remembers(const std::string& user, std::string_view hash, const AccessKey& key);

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Verified {
    std::string hash;
    Digest key_digest{};
  };

  // The keyed digest of `key`; none when the digest fails.
  std::optional<Digest> DigestOf(const AccessKey& key);
  // Whether `user`'s remembered success is for `hash` and the key of
  // `digest`; forgets one for another hash. Needs lock_.
  bool RememberedLocked(const std::string& user, std::string_view hash, const Digest& digest);

  const HashCheck check_;
  // HMAC-SHA-256 keyed with a random secret, ready for a key's bytes; null
  // when it could not be made, and then nothing is remembered: every check
  // runs bcrypt.
  const EvpMacCtxPtr keyed_digest_;
  std::mutex lock_;                                     // also guards the copies of keyed_digest_
  std::unordered_map<std::string, Verified> verified_;  // by user; guarded by lock_
};

}  // namespace qavo
