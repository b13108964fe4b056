/*
 * Runs tables of addresses through splitting, joining and unmapping, comparing exact hosts, ports
 * and error texts. The address under test is printed when a row of a table fails.
 */
#include "base/os/host_port.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

TEST(HostPortTest, Splits) {
  const struct {
    const char* address;
    const char* host;
    const char* port;
  } kCases[] = {
      {"10.0.0.5:50051", "10.0.0.5", "50051"},
      {":2113", "", "2113"},
      {"[::1]:80", "::1", "80"},
      {"agent-1:", "agent-1", ""},
      {"[fe80::1%eth0]:9", "fe80::1%eth0", "9"},
  };
  for (const auto& c : kCases) {
    const auto split = SplitHostPort(c.address);
    // Ends the test on a refused address, so that the host and port are not read from a failed
    // result.
    ASSERT_TRUE(split) << c.address << ": " << split.error().message();
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
  }
}

// In "::1:80" the last colon cuts off 80, but the host left over still has colons. In "[::1]" the
// last colon lies inside the brackets and nothing follows them, so the port is what is missing.
TEST(HostPortTest, RefusesMalformedAddresses) {
  const struct {
    const char* address;
    const char* error;
  } kCases[] = {
      {"", "address : missing port in address"},
      {"agent", "address agent: missing port in address"},
      {"::1:80", "address ::1:80: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1", "address [::1: missing ']' in address"},
      {"[::1]x:80", "address [::1]x:80: missing port in address"},
      {"[::1]:80:90", "address [::1]:80:90: too many colons in address"},
      {"a[b:80", "address a[b:80: unexpected '[' in address"},
      {"ab]:80", "address ab]:80: unexpected ']' in address"},
  };
  for (const auto& c : kCases) {
    const auto split = SplitHostPort(c.address);
    ASSERT_FALSE(split) << c.address;
    EXPECT_EQ(split.error().message(), c.error);
  }
}

TEST(HostPortTest, JoinsWithBracketsAroundIPv6Hosts) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "4000"), "127.0.0.1:4000");
  EXPECT_EQ(JoinHostPort("::1", "4000"), "[::1]:4000");
}

TEST(HostPortTest, UnmapsIPv4MappedAddressesOnly) {
  struct Case {
    std::string_view host;
    std::string_view want;
  };
  const Case kCases[] = {
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::FFFF:10.1.2.3", "10.1.2.3"},
      {"::ffff:7f00:1", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"::127.0.0.1", "::127.0.0.1"},
      {"fe80::1%lo", "fe80::1%lo"},
      {"localhost", "localhost"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(UnmapIPv4(c.host), c.want) << c.host;
}

}  // namespace
}  // namespace qavo
