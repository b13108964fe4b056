#include "base/values/random_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/text/value_text.h"

namespace qavo {
namespace {

constexpr std::size_t kIdentifierBytes = 4;

// Bytes of the kernel's cryptographic source, fetched a batch at a time:
// a server names every call it serves, and one request per identifier
// would cost a system call each time.
class RandomBytes {
 public:
  // The next `kIdentifierBytes` bytes, or none when the source fails.
  std::optional<std::span<const unsigned char, kIdentifierBytes>> Next() {
    if (next_ == batch_.size()) {
      // A request this small is filled whole once the source is seeded,
      // and no signal interrupts it.
      if (::getrandom(batch_.data(), batch_.size(), 0) != static_cast<ssize_t>(batch_.size())) return std::nullopt;
      next_ = 0;
    }
    const std::span<const unsigned char, kIdentifierBytes> bytes(batch_.data() + next_, kIdentifierBytes);
    next_ += kIdentifierBytes;
    return bytes;
  }

 private:
  std::array<unsigned char, 64 * kIdentifierBytes> batch_{};
  std::size_t next_ = batch_.size();
};

}  // namespace

Result<std::string> GenerateWithPrefix(std::string_view prefix) {
  thread_local RandomBytes source;
  const auto bytes = source.Next();
  if (!bytes) return Fail(Error(fmt::format("random source failed: {}", std::system_category().message(errno))));
  std::string digits = HexText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (prefix.empty()) return digits;
  return fmt::format("{}-{}", prefix, digits);
}

}  // namespace qavo
