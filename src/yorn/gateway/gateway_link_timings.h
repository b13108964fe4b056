// The attempt count and the waits of gateway-link bring-up; tests shorten
// them.
//
// Thread-safety: a plain value.
#pragma once

#include <chrono>
#include <cstdint>

namespace qavo {

struct GatewayLinkTimings {
  // Disable-configure-enable cycles of one bring-up before it gives up.
  std::uint32_t max_bringup_attempts = 10;
  // How long one attempt waits for a single port to come up.
  std::chrono::nanoseconds port_up_timeout = std::chrono::seconds(20);
  // How long one attempt waits for both ends of a connection to come up.
  std::chrono::nanoseconds connection_up_timeout = std::chrono::seconds(3);
  // The pause between two status reads while waiting.
  std::chrono::nanoseconds poll_period = std::chrono::seconds(1);
  // The settling pause after a parallel run without error or failure.
  std::chrono::nanoseconds settle_wait = std::chrono::seconds(5);
};

}  // namespace qavo
