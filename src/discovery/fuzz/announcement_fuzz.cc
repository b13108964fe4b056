// Fuzz target of the discovery announcement parser: any datagram from the
// network, cut to the bytes the listener reads, must give a port or nothing,
// never a crash, a hang or an exception. A port it gives must be the one
// that the same payload gives again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "discovery/announcement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data),
                                 std::min(size, qavo::discovery::kAnnouncementBytes));
  const std::optional<std::uint16_t> port = qavo::discovery::ParseAnnouncement(payload);
  if (port != qavo::discovery::ParseAnnouncement(payload)) std::abort();
  return 0;
}
