/*
 * Builds the announcement's JSON payload and sends it as a single IPv4 UDP datagram. The group
 * address is parsed before a socket is opened; the interface and source options are then applied,
 * and the send comes last. The first step that fails ends the call with an error, and the socket
 * is closed on every way out.
 */
#include "yorn-sim/control/announcer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qavo::yornsim {
namespace {

// Reads errno, so call it directly after the system call that failed.
Error SocketError(std::string_view what) {
  return Error(fmt::format("announcement: {}: {}", what, std::strerror(errno)));
}

// Owns the descriptor, hence no copies: a second owner would close it twice. Opening can fail, so
// check fd() before use.
class UdpSocket {
 public:
  UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

Result<in_addr> AddressOf(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
    return Fail(Error(fmt::format("announcement: {} is not an IPv4 address", text)));
  }
  return address;
}

}  // namespace

// Doubled braces are fmt's escape for one brace.
std::string AnnouncementPayload(int listening_port) {
  return fmt::format(R"({{"ListeningPort":"{}"}})", listening_port);
}

Result<void> SendAnnouncement(const Announcement& announcement) {
  auto group = AddressOf(announcement.group);
  if (!group) return Fail(group.error());
  UdpSocket socket;
  if (socket.fd() < 0) return Fail(SocketError("socket"));
  int loop = 1;
  if (setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0) {
    return Fail(SocketError("multicast loop"));
  }
  if (!announcement.interface.empty()) {
    ip_mreqn request{};
    // if_nametoindex gives 0 for a name it cannot find.
    request.imr_ifindex = static_cast<int>(if_nametoindex(announcement.interface.c_str()));
    if (request.imr_ifindex == 0) return Fail(SocketError(fmt::format("interface {}", announcement.interface)));
    if (setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) != 0) {
      return Fail(SocketError("multicast interface"));
    }
  }
  if (!announcement.source.empty()) {
    auto source = AddressOf(announcement.source);
    if (!source) return Fail(source.error());
    // The port stays 0, so the system picks the sending port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = *source;
    if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
      return Fail(SocketError(fmt::format("bind to {}", announcement.source)));
    }
  }
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr = *group;
  destination.sin_port = htons(static_cast<uint16_t>(announcement.group_port));
  // A payload that is set but empty is still sent, as an empty datagram.
  const std::string payload = announcement.payload.value_or(AnnouncementPayload(announcement.listening_port));
  if (sendto(socket.fd(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof(destination)) != static_cast<ssize_t>(payload.size())) {
    return Fail(SocketError("send"));
  }
  return {};
}

}  // namespace qavo::yornsim
