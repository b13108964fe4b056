#include "base/random_id.h"

#include <array>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "base/value_text.h"

namespace qavo {

Result<std::string> GenerateWithPrefix(std::string_view prefix) {
  std::array<unsigned char, 4> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char reason[256] = "random source failed";
    if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
    return Fail(Error(reason));
  }
  std::string digits = HexText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (prefix.empty()) return digits;
  return fmt::format("{}-{}", prefix, digits);
}

}  // namespace qavo
