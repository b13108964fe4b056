/*
 * Checks the addresses derived for each link, the refused inputs and the choice of NIC name. The
 * address tests are tables over a pure function, while the name test changes the process
 * environment and has to clean up after itself.
 */
#include "fabric/links/gateway_link_mac.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qavo::fabric {
namespace {

constexpr const char* kNicVariable = "OVERRIDE_QCUM_NIC_NAME";

// Builds the string from a byte list because a string made from a plain literal would end at the
// first zero byte.
std::string Mac(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(GwLinkMacAddressTest, DerivesEachLinksAddressFromTheNic) {
  struct Case {
    std::string mac;
    std::string link;
    GwLinkMacAddress want;
  };
  // The link's offset goes onto the last four bytes: 0x3b4c5d6e becomes 0x3b4c5d6f for L0 and
  // 0x3b4c5d70 for L1.
  const Case kCases[] = {
      {Mac({0x02, 0x1a, 0x3b, 0x4c, 0x5d, 0x6e}), "L0", {0x021a, 0x3b4c5d6f}},
      {Mac({0x02, 0x1a, 0x3b, 0x4c, 0x5d, 0x6e}), "L1", {0x021a, 0x3b4c5d70}},
      // The lower part wraps; the carry never reaches the upper part.
      {Mac({0x02, 0x1a, 0xff, 0xff, 0xff, 0xff}), "L0", {0x021a, 0}},
      {Mac({0x02, 0x1a, 0xff, 0xff, 0xff, 0xff}), "L1", {0x021a, 1}},
      // Only the upper part set, and bytes past the sixth ignored.
      {Mac({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99}), "L0", {0x0200, 1}},
  };
  for (const Case& c : kCases) {
    const Result<GwLinkMacAddress> address = GwLinkMacAddressOf(c.mac, c.link);
    // The message is streamed only when the check fails, which is when there is an error to read.
    ASSERT_TRUE(address.has_value()) << address.error().message();
    EXPECT_EQ(*address, c.want) << c.link << " " << std::hex << address->upper << " " << address->lower;
  }
}

TEST(GwLinkMacAddressTest, Refusals) {
  struct Case {
    std::string mac;
    std::string link;
    std::string error;
  };
  // The L2 row has a valid address so that the link check is reached; its id shows as "?" in the
  // text.
  const Case kCases[] = {
      {Mac({0, 0, 0, 0, 0, 0}), "L0", "could not fetch GW NIC MAC address"},
      {Mac({0x02, 0x1a, 0x3b, 0x4c, 0x5d, 0x6e}), "L2", "unknown GW Link Port ?"},
      {Mac({0x02, 0x1a, 0x3b}), "L0", "GW NIC MAC address has 3 bytes, 6 needed"},
      {"", "L0", "GW NIC MAC address has 0 bytes, 6 needed"},
  };
  for (const Case& c : kCases) {
    const Result<GwLinkMacAddress> address = GwLinkMacAddressOf(c.mac, c.link);
    ASSERT_FALSE(address.has_value()) << c.error;
    EXPECT_EQ(address.error().message(), c.error);
  }
}

TEST(GwNicNameTest, Eth0OnTheQcuMPlatformsUnlessTheVariableNamesAnother) {
  // The variable may already be set where the tests run, which would break the eth0 checks.
  unsetenv(kNicVariable);
  for (Platform platform : {Platform::QCUMP1, Platform::QCUMP2, Platform::QCUMP2W}) {
    EXPECT_EQ(GwNicName(platform).value(), "eth0");
  }
  EXPECT_EQ(GwNicName(Platform::UNSUPPORTED).error().message(), "cannot get GW NIC name. Unknown platform unsupported");

  setenv(kNicVariable, "gw0", 1);
  EXPECT_EQ(GwNicName(Platform::QCUMP2).value(), "gw0");
  // The variable wins even on a platform that failed above without it.
  EXPECT_EQ(GwNicName(Platform::UNSUPPORTED).value(), "gw0");
  // Being present is what counts, not having content: an empty value still replaces "eth0".
  setenv(kNicVariable, "", 1);
  EXPECT_EQ(GwNicName(Platform::QCUMP2).value(), "");
  // Keeps the override from reaching tests that run later in the same process.
  unsetenv(kNicVariable);
}

}  // namespace
}  // namespace qavo::fabric
