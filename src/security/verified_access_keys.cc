#include "security/verified_access_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <utility>

namespace qavo {

VerifiedAccessKeys::VerifiedAccessKeys(HashCheck check)
    : check_(std::move(check)), has_secret_(RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) == 1) {}

VerifiedAccessKeys::Digest VerifiedAccessKeys::DigestOf(const AccessKey& key) const {
  Digest digest{};
  unsigned int length = 0;
  ::HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(key.String().data()), key.String().size(), digest.data(), &length);
  return digest;
}

bool VerifiedAccessKeys::Matches(const std::string& user, std::string_view hash, const AccessKey& key) {
  if (!has_secret_) return check_(hash, key);
  const Digest digest = DigestOf(key);
  {
    const std::lock_guard lock(lock_);
    const auto verified = verified_.find(user);
    if (verified != verified_.end()) {
      if (verified->second.hash != hash) {
        verified_.erase(verified);
      } else if (CRYPTO_memcmp(verified->second.key_digest.data(), digest.data(), digest.size()) == 0) {
        return true;
      }
    }
  }
  if (!check_(hash, key)) return false;
  const std::lock_guard lock(lock_);
  verified_.insert_or_assign(user, Verified{std::string(hash), digest});
  return true;
}

}  // namespace qavo
