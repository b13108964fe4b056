/*
 * Splits and joins host:port texts and turns IPv4-mapped IPv6 addresses into plain IPv4. Splitting
 * finds the last colon, takes the host from before it or from inside the brackets, then refuses
 * stray brackets.
 */
#include "base/os/host_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include <fmt/format.h>

namespace qavo {
namespace {

Error AddressError(std::string_view address, std::string_view why) {
  return Error(fmt::format("address {}: {}", address, why));
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view address) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail(AddressError(address, kMissingPort));

  std::string_view host;
  // Positions before which no '[' resp. ']' may appear any more.
  std::size_t open_from = 0;
  std::size_t close_from = 0;
  // A colon was found, so the address is not empty and front() is valid. For "[::1]:80" the
  // bracket closes at 4 and the colon is at 5, giving "::1" and "80".
  if (address.front() == '[') {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return Fail(AddressError(address, "missing ']' in address"));
    if (end + 1 == address.size()) return Fail(AddressError(address, kMissingPort));
    // The last colon must directly follow the bracket. "[::1]:80:90" has a colon there but a later
    // one too; "[::1]x:80" has none there.
    if (end + 1 != colon) {
      return Fail(AddressError(address, address[end + 1] == ':' ? kTooManyColons : kMissingPort));
    }
    host = address.substr(1, end - 1);
    // The searches below start past the pair of brackets already accepted; without such a pair
    // they start at 0.
    open_from = 1;
    close_from = end + 1;
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return Fail(AddressError(address, kTooManyColons));
  }
  if (address.find('[', open_from) != std::string_view::npos) {
    return Fail(AddressError(address, "unexpected '[' in address"));
  }
  if (address.find(']', close_from) != std::string_view::npos) {
    return Fail(AddressError(address, "unexpected ']' in address"));
  }
  return HostPort{.host = std::string(host), .port = std::string(address.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string UnmapIPv4(std::string_view host) {
  in6_addr address{};
  // inet_pton needs a terminated string, hence the copy. Names and dotted IPv4 do not parse as
  // IPv6 and come back unchanged.
  if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1 || !IN6_IS_ADDR_V4MAPPED(&address)) {
    return std::string(host);
  }
  char text[INET_ADDRSTRLEN];
  // A mapped address keeps its IPv4 part in the last four of its 16 bytes.
  inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
  return text;
}

}  // namespace qavo
