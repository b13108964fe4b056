#include "base/random_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/value_text.h"

namespace qavo {

Result<std::string> GenerateWithPrefix(std::string_view prefix) {
  std::array<unsigned char, 4> bytes;
  // The kernel's cryptographic source: a request this small is filled whole
  // once the source is seeded, and no signal interrupts it.
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return Fail(Error(fmt::format("random source failed: {}", std::system_category().message(errno))));
  }
  std::string digits = HexText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (prefix.empty()) return digits;
  return fmt::format("{}-{}", prefix, digits);
}

}  // namespace qavo
