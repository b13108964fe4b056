/*
 * Checks which addresses a run listens on for given settings, and which of them are warned about.
 * The plans are compared as texts, and the warnings are read back from a logger that writes into a
 * string stream. Nothing is bound, so the ports need not be free.
 */
#include "server/serving/listen_plan.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "logging/logger_impl.h"

namespace qavo {
namespace {

// Keeps the order of the list, so the comparisons also check that the IPv4 loopback address comes
// before the IPv6 one.
std::vector<std::string> AddressTexts(const std::vector<TcpListenAddress>& addresses) {
  std::vector<std::string> texts;
  for (const TcpListenAddress& address : addresses) texts.push_back(address.Text());
  return texts;
}

TEST(ListenPlanTest, OutsideSecureModeTheDefaultAddressServesLoopbackOnly) {
  // Only the first two rows, neither secure nor given, replace the host; there the IPv6 flag
  // decides between two addresses and one. The other rows must return the address as it was
  // written.
  const struct Case {
    bool secure;
    bool given;
    std::string listen;
    bool ipv6;
    std::vector<std::string> addresses;
  } cases[] = {
      {false, false, ":8090", true, {"127.0.0.1:8090", "[::1]:8090"}},
      {false, false, ":8090", false, {"127.0.0.1:8090"}},
      {false, true, ":8090", true, {":8090"}},
      {false, true, "10.1.2.3:0", true, {"10.1.2.3:0"}},
      {true, false, ":8090", true, {":8090"}},
      {true, true, "127.0.0.1:9", true, {"127.0.0.1:9"}},
  };
  for (const Case& c : cases) {
    ServerSettings settings;
    settings.secure = c.secure;
    settings.listen_given = c.given;
    settings.listen = c.listen;
    const Result<std::vector<TcpListenAddress>> addresses = AdminListenAddresses(settings, c.ipv6);
    ASSERT_TRUE(addresses) << addresses.error().message();
    EXPECT_EQ(AddressTexts(*addresses), c.addresses) << c.secure << c.given << c.listen << c.ipv6;
  }
}

TEST(ListenPlanTest, AnAddressThatDoesNotParseFails) {
  ServerSettings settings;
  settings.listen = "127.0.0.1";
  EXPECT_FALSE(AdminListenAddresses(settings, true));
  // A valid administrator address leaves the user address as the only one that can be refused.
  settings.listen = ":1";
  settings.listen_user = "127.0.0.1:99999";
  EXPECT_FALSE(UserListenAddresses(settings));
  settings.listen_user.clear();
  EXPECT_TRUE(UserListenAddresses(settings)->empty());
}

TEST(ListenPlanTest, WarnsOfAddressesOtherMachinesReachOutsideSecureMode) {
  const std::vector<TcpListenAddress> addresses = {
      {.host = "", .port = 8090}, {.host = "127.0.0.1", .port = 1}, {.host = "10.0.0.1", .port = 2}};
  std::ostringstream log;
  const LoggerPtr logger = NewLogger(log);
  // Relies on secure being false in default settings; otherwise nothing would be logged.
  ServerSettings settings;
  WarnOfOpenListeners(*logger, settings, "Admin", addresses);
  const std::string text = log.str();
  // The address stands first in the detail although the call passes the service first, so the
  // expected text follows the logger's order and not the call's.
  EXPECT_NE(text.find(R"("sv":"warn","ev":"serving_without_authentication","detail":{"address":":8090",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("detail":{"address":"10.0.0.1:2",)"), std::string::npos) << text;
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;

  std::ostringstream secure_log;
  settings.secure = true;
  WarnOfOpenListeners(*NewLogger(secure_log), settings, "Admin", addresses);
  EXPECT_TRUE(secure_log.str().empty());
}

}  // namespace
}  // namespace qavo
