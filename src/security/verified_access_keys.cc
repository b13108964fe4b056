/*
 * Answers key checks from a table of past successes and falls back to the slow hash check. Both
 * public calls turn the key into a keyed digest, then look under lock_ for the user's entry with
 * the same hash and digest; Matches alone goes on to run check_ and store a success. Without a
 * digest, Remembers says false and Matches relies on check_.
 */
#include "security/verified_access_keys.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <utility>

namespace qavo {
namespace {

using MacPtr = std::unique_ptr<EVP_MAC, OpenSslDeleter<EVP_MAC_free>>;

// HMAC-SHA-256 keyed with a fresh random secret, which lives only inside
// the returned state; null when any step fails.
EvpMacCtxPtr NewRandomlyKeyedDigest() {
  const MacPtr hmac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  if (hmac == nullptr) return nullptr;
  EvpMacCtxPtr keyed(EVP_MAC_CTX_new(hmac.get()));
  std::array<unsigned char, 32> secret{};
  char digest_name[] = OSSL_DIGEST_NAME_SHA2_256;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  // The secret must be filled before it keys the MAC; a failed step skips the rest.
  const bool made = keyed != nullptr && RAND_bytes(secret.data(), static_cast<int>(secret.size())) == 1 &&
                    EVP_MAC_init(keyed.get(), secret.data(), secret.size(), params) == 1;
  OPENSSL_cleanse(secret.data(), secret.size());
  return made ? std::move(keyed) : nullptr;
}

}  // namespace

VerifiedAccessKeys::VerifiedAccessKeys(HashCheck check)
    : check_(std::move(check)), keyed_digest_(NewRandomlyKeyedDigest()) {}

std::optional<VerifiedAccessKeys::Digest> VerifiedAccessKeys::DigestOf(const AccessKey& key) {
  EvpMacCtxPtr digesting;
  {
    // Only the copy is made under the lock. Update and final then work on this call's own state,
    // leaving the shared one keyed and without input for the next key.
    const std::lock_guard lock(lock_);
    digesting.reset(EVP_MAC_CTX_dup(keyed_digest_.get()));
  }
  Digest digest{};
  std::size_t length = 0;
  if (digesting == nullptr ||
      EVP_MAC_update(digesting.get(), reinterpret_cast<const unsigned char*>(key.String().data()),
                     key.String().size()) != 1 ||
      EVP_MAC_final(digesting.get(), digest.data(), &length, digest.size()) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

bool VerifiedAccessKeys::RememberedLocked(const std::string& user, std::string_view hash, const Digest& digest) {
  const auto verified = verified_.find(user);
  if (verified == verified_.end()) return false;
  // An entry for another hash is dropped, but a wrong key against the same hash leaves it in
  // place.
  if (verified->second.hash != hash) {
    verified_.erase(verified);
    return false;
  }
  return CRYPTO_memcmp(verified->second.key_digest.data(), digest.data(), digest.size()) == 0;
}

bool VerifiedAccessKeys::Remembers(const std::string& user, std::string_view hash, const AccessKey& key) {
  if (keyed_digest_ == nullptr) return false;
  const std::optional<Digest> digest = DigestOf(key);
  if (!digest) return false;
  const std::lock_guard lock(lock_);
  return RememberedLocked(user, hash, *digest);
}

bool VerifiedAccessKeys::Matches(const std::string& user, std::string_view hash, const AccessKey& key) {
  if (keyed_digest_ == nullptr) return check_(hash, key);
  // DigestOf takes lock_ itself, so it must run before this method locks the non-recursive mutex.
  const std::optional<Digest> digest = DigestOf(key);
  if (!digest) return check_(hash, key);
  {
    const std::lock_guard lock(lock_);
    if (RememberedLocked(user, hash, *digest)) return true;
  }
  if (!check_(hash, key)) return false;
  const std::lock_guard lock(lock_);
  // Stores the hash and digest this very check used. If a check of an old hash ends last, it
  // replaces the newer entry, yet the next call with the new hash finds a mismatch and erases it.
  verified_.insert_or_assign(user, Verified{std::string(hash), *digest});
  return true;
}

}  // namespace qavo
