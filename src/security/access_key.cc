#include "security/access_key.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "security/openssl_handles.h"

namespace qavo {
namespace {

// The bcrypt form this system writes, its cost and the length of its texts.
constexpr std::string_view kBcryptPrefix = "$2a$";
constexpr int kBcryptCost = 10;
constexpr std::size_t kBcryptHashLength = 60;

// A uniform integer in [0, bound) from the cryptographic random source:
// 32-bit draws at or above the largest multiple of `bound` are drawn again,
// so that every value is equally likely.
Result<std::uint32_t> UniformBelow(std::uint32_t bound) {
  constexpr std::uint64_t kRange = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  const std::uint64_t limit = kRange - kRange % bound;
  for (;;) {
    std::uint32_t draw = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1) {
      return Fail(Error(OpenSslErrorText()));
    }
    if (draw < limit) return draw % bound;
  }
}

Error BcryptError(std::string_view what) {
  return Error(std::string("bcrypt: ") + std::string(what) + ": " + std::strerror(errno));
}

// Whether `hash` has the shape of a bcrypt text of a form that standard
// implementations agree on.
bool IsBcryptText(std::string_view hash) {
  if (hash.size() != kBcryptHashLength) return false;
  for (const std::string_view prefix : {"$2a$", "$2b$", "$2y$"}) {
    if (hash.starts_with(prefix)) return true;
  }
  return false;
}

// crypt_r's working area, zeroed as it asks. It is large (about 32 KiB):
// keep it off the stack.
std::unique_ptr<crypt_data> NewCryptData() { return std::make_unique<crypt_data>(); }

}  // namespace

Result<AccessKey> NewRandomAccessKey() {
  constexpr auto kLengths = static_cast<std::uint32_t>(kMaxAccessKeyLength - kMinAccessKeyLength + 1);
  const Result<std::uint32_t> extra = UniformBelow(kLengths);
  if (!extra) return Fail(extra.error());
  std::string text;
  text.reserve(kMinAccessKeyLength + *extra);
  for (std::size_t i = 0; i < kMinAccessKeyLength + *extra; ++i) {
    const Result<std::uint32_t> index = UniformBelow(static_cast<std::uint32_t>(kAccessKeyAlphabet.size()));
    if (!index) return Fail(index.error());
    text.push_back(kAccessKeyAlphabet[*index]);
  }
  return AccessKey(std::move(text));
}

Result<std::string> HashAccessKey(const AccessKey& key) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // With no random bytes given, libxcrypt draws the salt from the system's
  // random source itself.
  if (crypt_gensalt_rn(kBcryptPrefix.data(), kBcryptCost, nullptr, 0, setting.data(),
                       static_cast<int>(setting.size())) == nullptr) {
    return Fail(BcryptError("cannot make a salt"));
  }
  const std::unique_ptr<crypt_data> data = NewCryptData();
  const char* hash = crypt_r(key.String().c_str(), setting.data(), data.get());
  if (hash == nullptr || !IsBcryptText(hash)) return Fail(BcryptError("cannot hash"));
  return std::string(hash);
}

Result<GeneratedAccessKey> GenerateRandomAccessKey() {
  Result<AccessKey> key = NewRandomAccessKey();
  if (!key) return Fail(key.error());
  Result<std::string> hash = HashAccessKey(*key);
  if (!hash) return Fail(hash.error());
  return GeneratedAccessKey{.key = std::move(*key), .hash = std::move(*hash)};
}

bool AccessKeyMatchesHash(std::string_view hash, const AccessKey& key) {
  if (!IsBcryptText(hash) || key.String().find('\0') != std::string::npos) return false;
  const std::string setting(hash);
  const std::unique_ptr<crypt_data> data = NewCryptData();
  const char* computed = crypt_r(key.String().c_str(), setting.c_str(), data.get());
  if (computed == nullptr || std::strlen(computed) != hash.size()) return false;
  return CRYPTO_memcmp(computed, hash.data(), hash.size()) == 0;
}

}  // namespace qavo
