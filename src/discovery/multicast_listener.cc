/*
 * Receives agents' announcements on one UDP socket shared by all interfaces and records them in
 * the registry. Start opens the socket, joins the group on each interface and then starts the
 * reader thread. That thread runs Read, which matches each datagram to its interface by the packet
 * information, and Receive, which parses it and adds the agent. The table of interfaces is filled
 * before the thread starts and only read afterwards, so it needs no lock. The registry is held by
 * reference and must outlive the listener.
 */
#include "discovery/multicast_listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/os/host_port.h"
#include "discovery/announcement.h"
#include "logging/logger_impl.h"

namespace qavo::discovery {
namespace {

constexpr std::size_t kControlBytes = 1024;

// Reads errno, so call it right after the call that failed, before another can overwrite it.
Error SocketError(std::string_view what) {
  return Error(fmt::format("{}: {}", what, std::system_category().message(errno)));
}

// The group's address and port.
Result<sockaddr_in> ResolveGroup(std::string_view group) {
  Result<HostPort> split = SplitHostPort(group);
  if (!split) return Fail(split.error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  std::uint16_t port = 0;
  const std::string& port_text = split->port;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // inet_pton takes only a numeric address, so a host name fails. from_chars refuses an empty port
  // and one above 65535, but stops quietly at the first character that is not a digit; comparing
  // `end` refuses text such as "50051x".
  if (::inet_pton(AF_INET, split->host.c_str(), &address.sin_addr) != 1 || error != std::errc() ||
      end != port_text.data() + port_text.size()) {
    return Fail(Error(fmt::format("address {}: not an IPv4 address and port", group)));
  }
  address.sin_port = htons(port);
  return address;
}

// The length passed to the kernel is the size of the argument's type, so `value` must have exactly
// the type that the option expects, such as int, timeval or ip_mreqn.
template <typename Option>
Result<void> SetOption(int fd, int level, int name, const Option& value, std::string_view what) {
  if (::setsockopt(fd, level, name, &value, sizeof(value)) != 0) return Fail(SocketError(what));
  return {};
}

// A socket on the group's port that reads the packet information of each
// datagram; it joins no group yet.
Result<UniqueFd> OpenGroupSocket(const sockaddr_in& group, std::chrono::milliseconds receive_timeout) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fail(SocketError("socket"));
  // No address reuse: a second socket on the port would take some of the
  // datagrams sent straight to the host's addresses.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Bound to every local address, so that datagrams sent to the group and those sent straight to
  // the host both arrive.
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = group.sin_port;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    return Fail(SocketError(fmt::format("bind to port {}", ntohs(group.sin_port))));
  }
  const int on = 1;
  const int off = 0;
  // timeval wants whole seconds and a remainder below a million: 1500 ms becomes 1,500,000 µs,
  // then 1 s and 500,000 µs. A time-out of zero would mean waiting without limit, and the reader
  // could then notice a stop only after another datagram.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(receive_timeout).count();
  const timeval timeout{.tv_sec = micros / 1'000'000, .tv_usec = micros % 1'000'000};
  // All three options are set before the loop looks at the first result; the first failure in this
  // order is the one reported.
  for (Result<void> set : {SetOption(fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, off, "multicast loopback"),
                           SetOption(fd.get(), SOL_SOCKET, SO_RCVTIMEO, timeout, "receive time-out"),
                           SetOption(fd.get(), IPPROTO_IP, IP_PKTINFO, on, "packet information")}) {
    if (!set) return Fail(set.error());
  }
  return fd;
}

Result<void> JoinGroup(int fd, const sockaddr_in& group, int index) {
  // The interface is chosen by its index, so the address field stays empty.
  const ip_mreqn membership{.imr_multiaddr = group.sin_addr, .imr_address = {}, .imr_ifindex = index};
  return SetOption(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, membership, "join group");
}

// The index of the interface a received datagram arrived on, from its
// first control message; nothing when that is not packet information.
std::optional<int> ArrivalInterface(msghdr& message) {
  const cmsghdr* first = CMSG_FIRSTHDR(&message);
  if (first == nullptr || first->cmsg_level != IPPROTO_IP || first->cmsg_type != IP_PKTINFO) return std::nullopt;
  in_pktinfo info{};
  // Copied out because the data in a control buffer need not be aligned for in_pktinfo.
  std::memcpy(&info, CMSG_DATA(first), sizeof(info));
  return info.ipi_ifindex;
}

std::string SourceAddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

}  // namespace

// Returns null when the address is malformed, the socket cannot be set up or no interface could
// join. An interface that fails to join is logged and left out, and the others carry on.
std::unique_ptr<MulticastListener> MulticastListener::Start(const std::vector<NetworkInterface>& interfaces,
                                                            std::string_view group, const LoggerPtr& logger,
                                                            AutoDiscoveryRegistry& registry,
                                                            std::chrono::milliseconds receive_timeout) {
  std::vector<std::pair<int, Listening>> starting;
  for (const NetworkInterface& ifc : interfaces) {
    LoggerPtr ifc_logger =
        NewFromLogger(logger, "operation", "multicast_listener", "listening_interface", ifc.name, "mcast_group", group);
    ifc_logger->Notice("starting");
    starting.emplace_back(static_cast<int>(ifc.index), Listening{.name = ifc.name, .logger = std::move(ifc_logger)});
  }
  // What fails for the socket fails for every interface.
  const auto fail_all = [&](std::string_view event, const Error& err) {
    for (const auto& [index, ifc] : starting) ifc.logger->Error(event, "what", err);
    return nullptr;
  };
  Result<sockaddr_in> address = ResolveGroup(group);
  if (!address) return fail_all("failed_to_validate_multicast_addr", address.error());
  Result<UniqueFd> socket = OpenGroupSocket(*address, receive_timeout);
  if (!socket) return fail_all("failed_to_start", socket.error());

  std::map<int, Listening> joined;
  for (auto& [index, ifc] : starting) {
    if (auto join = JoinGroup(socket->get(), *address, index); !join) {
      ifc.logger->Error("failed_to_start", "what", join.error());
      continue;
    }
    // Logged before the next line moves the logger away with the rest of the entry.
    ifc.logger->Notice("started");
    joined.emplace(index, std::move(ifc));
  }
  if (joined.empty()) return nullptr;
  std::unique_ptr<MulticastListener> listener(
      new MulticastListener(std::move(*socket), std::move(joined),
                            NewFromLogger(logger, "operation", "multicast_listener", "mcast_group", group), registry));
  // Started only once the object is fully built. The plain pointer stays valid when the unique_ptr
  // is moved, as the object itself does not move, and the destructor joins the thread before the
  // members go.
  listener->reader_ = std::jthread([listener = listener.get()](const std::stop_token& stop) { listener->Read(stop); });
  return listener;
}

MulticastListener::MulticastListener(UniqueFd socket, std::map<int, Listening> listening, LoggerPtr logger,
                                     AutoDiscoveryRegistry& registry)
    : socket_(std::move(socket)), listening_(std::move(listening)), logger_(std::move(logger)), registry_(registry) {}

MulticastListener::~MulticastListener() { Stop(); }

// May be called again: after the join the thread is no longer joinable, so a second call, such as
// the destructor's, returns at once.
void MulticastListener::Stop() {
  if (!reader_.joinable()) return;
  for (const auto& [index, ifc] : listening_) ifc.logger->Notice("stopping");
  // The reader checks for this between reads, so on a quiet network the join below can take up to
  // one receive time-out.
  reader_.request_stop();
  reader_.join();
  // Closed only after the join: the reader would otherwise use a closed descriptor, or one whose
  // number had been given to another file.
  static_cast<void>(socket_.Close());
}

void MulticastListener::Read(const std::stop_token& stop) {
  std::array<char, kAnnouncementBytes> payload{};
  // Aligned because the CMSG macros read cmsghdr structures straight from this buffer.
  alignas(cmsghdr) std::array<char, kControlBytes> control{};
  while (!stop.stop_requested()) {
    sockaddr_in from{};
    iovec data{.iov_base = payload.data(), .iov_len = payload.size()};
    // Built anew on each pass, because recvmsg overwrites the name and control lengths with what
    // it received; reused, they could leave too little room for the next datagram.
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t received = ::recvmsg(socket_.get(), &message, 0);
    if (received < 0) {
      // The time-out only bounds each wait for the stop signal.
      if (errno != EAGAIN && errno != EINTR) {  // EWOULDBLOCK is EAGAIN here
        logger_->Error("failed_to_read_from_udp", "what", SocketError("read"));
      }
      continue;
    }
    const std::optional<int> arrived_on = ArrivalInterface(message);
    if (!arrived_on) {
      logger_->Warn("ignoring_udp_msg", "what", "received UDP msg with invalid ancillary data");
      continue;
    }
    // Being bound to every address, the socket can also get datagrams through interfaces that are
    // not in the table; these are dropped without a log line.
    const auto ifc = listening_.find(*arrived_on);
    if (ifc == listening_.end()) continue;  // not a listening interface
    // Only the bytes just received are passed on, as the buffer may still hold the tail of a
    // longer, earlier datagram. A datagram larger than the buffer arrives cut to its size.
    Receive(std::string_view(payload.data(), static_cast<std::size_t>(received)), from, ifc->second);
  }
  for (const auto& [index, ifc] : listening_) ifc.logger->Notice("stopped");
}

void MulticastListener::Receive(std::string_view payload, const sockaddr_in& from, const Listening& ifc) {
  const std::string address = SourceAddressText(from);
  const std::optional<std::uint16_t> port = ParseAnnouncement(payload);
  if (!port) {
    // This is the sender's UDP port, in network byte order until ntohs; the port stored below is
    // the one named in the payload.
    ifc.logger->Error("error_parsing_multicasted_msg", "bytes_received", payload.size(), "from",
                      JoinHostPort(address, std::to_string(ntohs(from.sin_port))), "raw_msg", payload);
    return;
  }
  // The address is taken from the datagram's source, and the time is this host's clock at receipt,
  // so the sender's clock plays no part in the age.
  registry_.Add(DiscoveredAgent{
      .ip = address, .port = *port, .last_seen = std::chrono::system_clock::now(), .network_interface = ifc.name});
}

}  // namespace qavo::discovery
