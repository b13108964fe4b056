// The MAC addresses of gateway link ends. Each link end's address derives
// from the address of the machine's gateway NIC ("eth0" on every platform
// with gateway links; the variable OVERRIDE_QCUM_NIC_NAME, when present,
// names another): the upper part is the NIC address's first two bytes, the
// lower part its last four plus 1 for L0 or 2 for L1, in 32-bit arithmetic
// whose carry never reaches the upper part. The two links of one machine
// thus get distinct addresses from the same NIC.
//
// Thread-safety: pure functions; GwNicName reads the environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "model/platform.h"

namespace qavo::fabric {

struct GwLinkMacAddress {
  std::uint32_t upper = 0;
  std::uint32_t lower = 0;

  friend bool operator==(const GwLinkMacAddress&, const GwLinkMacAddress&) = default;
};

// The gateway NIC's name on `platform`: OVERRIDE_QCUM_NIC_NAME's value when
// the variable is present (even empty), else "eth0" for the QCU-M
// platforms; any other platform fails with "cannot get GW NIC name. Unknown
// platform %v".
Result<std::string> GwNicName(qavo::Platform platform);

// The address of link `link_id` from the NIC address `nic_mac` (its first
// six bytes). An all-zero address fails with "could not fetch GW NIC MAC
// address", a link other than L0 and L1 with "unknown GW Link Port %v"
// (its text form), an address shorter than six bytes with its own message.
Result<GwLinkMacAddress> GwLinkMacAddressOf(std::string_view nic_mac, std::string_view link_id);

}  // namespace qavo::fabric
