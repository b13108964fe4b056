/*
 * Picks the gateway NIC's name and turns that NIC's MAC address into the address of one link end.
 * The six bytes are split into a 16-bit upper and a 32-bit lower part, and only the lower part
 * takes the link's offset.
 */
#include "fabric/links/gateway_link_mac.h"

#include <fmt/format.h>

#include <cstdlib>

#include "fabric/cabling/link_tables.h"

namespace qavo::fabric {
namespace {

constexpr std::size_t kMacBytes = 6;

// Goes through unsigned char because a plain char may be signed: 0xff would then widen to
// 0xffffffff and spoil the other bytes in the OR.
std::uint32_t Byte(std::string_view bytes, std::size_t index) { return static_cast<unsigned char>(bytes[index]); }

}  // namespace

Result<std::string> GwNicName(qavo::Platform platform) {
  // Comes before the platform switch, so the variable also supplies a name on a platform that
  // would otherwise fail.
  if (const char* override_name = std::getenv("OVERRIDE_QCUM_NIC_NAME")) return std::string(override_name);
  switch (platform) {
    case qavo::Platform::QCUMP1:
    case qavo::Platform::QCUMP2:
    case qavo::Platform::QCUMP2W:
      return std::string("eth0");
    default:
      return Fail(Error(fmt::format("cannot get GW NIC name. Unknown platform {}", qavo::String(platform))));
  }
}

Result<GwLinkMacAddress> GwLinkMacAddressOf(std::string_view nic_mac, std::string_view link_id) {
  if (nic_mac.size() < kMacBytes) {
    return Fail(Error(fmt::format("GW NIC MAC address has {} bytes, {} needed", nic_mac.size(), kMacBytes)));
  }
  GwLinkMacAddress address;
  address.upper = Byte(nic_mac, 0) << 8 | Byte(nic_mac, 1);
  address.lower = Byte(nic_mac, 2) << 24 | Byte(nic_mac, 3) << 16 | Byte(nic_mac, 4) << 8 | Byte(nic_mac, 5);
  // Must precede the offset: after adding 1 or 2, a missing address would look like a real one.
  if (address.upper == 0 && address.lower == 0) return Fail(Error("could not fetch GW NIC MAC address"));
  if (link_id == "L0") {
    address.lower += 1;
  } else if (link_id == "L1") {
    address.lower += 2;
  } else {
    return Fail(Error(fmt::format("unknown GW Link Port {}", GwLinkIDString(link_id))));
  }
  return address;
}

}  // namespace qavo::fabric
