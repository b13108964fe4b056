// The announcement goes out on a loopback interface of a network namespace
// made for the test, never on the host's interfaces.
#include "yorn-sim/announcer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace qavo::yornsim {
namespace {

// Brings the loopback interface of the calling thread's namespace up.
bool LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// A socket that has joined the group on the loopback interface.
int JoinGroup() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(19269);
  bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
  ip_mreqn membership{};
  inet_pton(AF_INET, "239.81.67.85", &membership.imr_multiaddr);
  membership.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
  setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership));
  timeval timeout{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

TEST(AnnouncerTest, PayloadNamesThePortAsAString) {
  EXPECT_EQ(AnnouncementPayload(50051), R"({"ListeningPort":"50051"})");
  EXPECT_EQ(AnnouncementPayload(50051).size(), 25U);
}

TEST(AnnouncerTest, SendsTheAnnouncementToTheGroup) {
  std::string received;
  std::string sender;
  bool isolated = true;
  // Network namespaces belong to threads: this one alone moves to a new one.
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
      isolated = false;
      return;
    }
    int receiver = JoinGroup();
    Announcement announcement;
    announcement.listening_port = 43210;
    announcement.interface = "lo";
    announcement.source = "127.0.0.1";
    auto sent = SendAnnouncement(announcement);
    ASSERT_TRUE(sent) << sent.error().message();
    char buffer[64];
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    ssize_t size = recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size > 0) received.assign(buffer, static_cast<size_t>(size));
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
    sender = address;
    close(receiver);
  }).join();
  if (!isolated) GTEST_SKIP() << "cannot make a network namespace here";
  EXPECT_EQ(received, R"({"ListeningPort":"43210"})");
  EXPECT_EQ(sender, "127.0.0.1");
}

TEST(AnnouncerTest, RefusesAnUnknownInterfaceOrAddress) {
  Announcement announcement;
  announcement.interface = "no-such-interface0";
  EXPECT_FALSE(SendAnnouncement(announcement));
  announcement.interface.clear();
  announcement.group = "239.81.67";
  EXPECT_FALSE(SendAnnouncement(announcement));
}

}  // namespace
}  // namespace qavo::yornsim
