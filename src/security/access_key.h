// Access keys: the short random texts that API users present with every call.
// The controller keeps only a key's bcrypt hash (cost 10, "$2a$" form, 60
// characters with its own random salt); the key in clear exists only in the
// reply or file that hands it to its user once.
//
// A generated key has 10 to 15 characters, each length equally likely, each
// character drawn uniformly from kAccessKeyAlphabet with the cryptographic
// random source (exact draws, no modulo bias).
//
// Hashes made by other standard bcrypt implementations ("$2a$", "$2b$" and
// "$2y$" forms) verify as well; the comparison of the hash texts takes
// constant time.
//
// Thread-safety: AccessKey is a plain value; the functions keep no state and
// may be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace qavo {

// The 67 characters a generated key is made of, in this order.
inline constexpr std::string_view kAccessKeyAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#^*_";
inline constexpr std::size_t kMinAccessKeyLength = 10;
inline constexpr std::size_t kMaxAccessKeyLength = 15;

class AccessKey {
 public:
  AccessKey() = default;
  explicit AccessKey(std::string text) : text_(std::move(text)) {}

  bool IsValid() const { return !text_.empty(); }
  bool IsInvalid() const { return text_.empty(); }
  const std::string& String() const { return text_; }

 private:
  std::string text_;
};

struct GeneratedAccessKey {
  AccessKey key;     // in clear, for its user only
  std::string hash;  // the bcrypt text that is stored
};

// A new key and its hash. Fails only when the random source or bcrypt fails,
// with their error unchanged.
Result<GeneratedAccessKey> GenerateRandomAccessKey();

// The two halves of GenerateRandomAccessKey: a new random key, and the
// bcrypt hash of a key at cost 10 with a fresh salt.
Result<AccessKey> NewRandomAccessKey();
Result<std::string> HashAccessKey(const AccessKey& key);

// Whether `hash`, a bcrypt text, is the hash of `key`. Any other text (a
// truncated hash, another hashing scheme) matches no key, and neither does a
// key holding a NUL byte, which bcrypt would cut short.
bool AccessKeyMatchesHash(std::string_view hash, const AccessKey& key);

}  // namespace qavo
