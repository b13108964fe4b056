// The announcement goes out on a loopback interface of a network namespace
// made for the test, never on the host's interfaces.
#include "yorn-sim/control/announcer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/process/net_namespace_testing.h"

namespace qavo::yornsim {
namespace {

// A socket that has joined the group on the loopback interface.
int JoinGroup() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The port must be the default group_port of Announcement, which the tests leave unchanged.
  local.sin_port = htons(19269);
  // A fatal assertion cannot be used in a function that returns a value, so a failed bind is only
  // recorded.
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0) << std::strerror(errno);
  ip_mreqn membership{};
  inet_pton(AF_INET, "239.81.67.85", &membership.imr_multiaddr);
  membership.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
  setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership));
  // Ends the wait after ten seconds, so a lost datagram shows up as an empty text instead of a
  // hanging test.
  timeval timeout{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

TEST(AnnouncerTest, PayloadNamesThePortAsAString) {
  EXPECT_EQ(AnnouncementPayload(50051), R"({"ListeningPort":"50051"})");
  // 15 for the quoted key, 7 for the quoted port, and 3 for the braces and the colon.
  EXPECT_EQ(AnnouncementPayload(50051).size(), 25U);
}

TEST(AnnouncerTest, SendsTheAnnouncementOrAGivenPayloadToTheGroup) {
  struct Case {
    std::optional<std::string> payload;
    std::string received;
  };
  // The second payload gives the port as a number, not a string, and must arrive exactly as given.
  const Case kCases[] = {
      {std::nullopt, R"({"ListeningPort":"43210"})"},
      {R"({"ListeningPort":43210})", R"({"ListeningPort":43210})"},
  };
  for (const Case& c : kCases) {
    std::string received;
    std::string sender;
    const bool isolated = test::RunInNetworkNamespace([&] {
      // Join before sending: a datagram sent to the group earlier would not be queued for this
      // socket.
      const int receiver = JoinGroup();
      Announcement announcement;
      announcement.listening_port = 43210;
      announcement.interface = "lo";
      announcement.source = "127.0.0.2";
      announcement.payload = c.payload;
      auto sent = SendAnnouncement(announcement);
      ASSERT_TRUE(sent) << sent.error().message();
      char buffer[64];
      sockaddr_in from{};
      socklen_t from_size = sizeof(from);
      const ssize_t size =
          recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
      if (size > 0) received.assign(buffer, static_cast<size_t>(size));
      char address[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
      sender = address;
      close(receiver);
    });
    if (!isolated) GTEST_SKIP() << test::kNoNetworkNamespace;
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(sender, "127.0.0.2");
  }
}

TEST(AnnouncerTest, RefusesAnUnknownInterfaceOrAddress) {
  // Needs no network namespace, since both calls fail before anything is sent.
  Announcement announcement;
  announcement.interface = "no-such-interface0";
  EXPECT_FALSE(SendAnnouncement(announcement));
  // Cleared so that the second refusal can come only from the group, which has three parts instead
  // of four.
  announcement.interface.clear();
  announcement.group = "239.81.67";
  EXPECT_FALSE(SendAnnouncement(announcement));
}

}  // namespace
}  // namespace qavo::yornsim
