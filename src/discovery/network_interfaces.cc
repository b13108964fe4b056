/*
 * Asks the operating system which addresses an interface holds and classifies address texts. The
 * lookup resolves the name to an index first, then walks the host's address list and turns each
 * matching IP entry into "address/prefix" text by way of the helpers below. The text checks stand
 * apart from the lookup and read nothing from the host.
 */
#include "discovery/network_interfaces.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>

namespace qavo::discovery {
namespace {

// The length of a network mask's prefix: its leading one bits.
int PrefixLength(const sockaddr* mask) {
  // An entry without a mask is written with prefix 0.
  if (mask == nullptr) return 0;
  const auto* bytes =
      mask->sa_family == AF_INET6
          ? reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr)
          : reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
  const int size = mask->sa_family == AF_INET6 ? 16 : 4;
  int length = 0;
  for (int i = 0; i < size; ++i) {
    const int ones = std::countl_one(bytes[i]);
    length += ones;
    if (ones < 8) break;
  }
  return length;
}

// "address/prefix" of an interface address; empty when the address cannot
// be written.
std::string AddressText(const ifaddrs& entry) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* address =
      entry.ifa_addr->sa_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr);
  if (::inet_ntop(entry.ifa_addr->sa_family, address, text, sizeof(text)) == nullptr) return {};
  return fmt::format("{}/{}", text, PrefixLength(entry.ifa_netmask));
}

// Whether an entry of the address list belongs to the interface `name`: its
// own name, or one of its labels ("eth0:1").
bool BelongsTo(std::string_view entry_name, std::string_view name) {
  // The colon is required after the name so that "eth0" takes in "eth0:1" but not "eth01".
  return entry_name == name || (entry_name.starts_with(name) && entry_name.substr(name.size()).starts_with(':'));
}

}  // namespace

Result<NetworkInterface> LookUpNetworkInterface(const std::string& name) {
  NetworkInterface found{.name = name, .index = ::if_nametoindex(name.c_str()), .addresses = {}};
  if (found.index == 0) return Fail(Error("route ip+net: no such network interface"));
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return Fail(Error(fmt::format("route ip+net: {}", std::system_category().message(errno))));
  }
  // Owns the list from here on, so every later return frees it; the entries may not be used after
  // that.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface entry without an address, so the null test must come before
    // the family is read.
    if (entry->ifa_addr == nullptr || !BelongsTo(entry->ifa_name, name)) continue;
    if (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6) continue;
    found.addresses.push_back(AddressText(*entry));
  }
  return found;
}

bool IsCidrAddress(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string address(text.substr(0, slash));
  const std::string_view prefix = text.substr(slash + 1);
  in6_addr parsed{};
  // The family is picked by the presence of a colon and also sets the largest prefix, 32 or 128;
  // in6_addr has room for either result.
  const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
  int length = -1;
  const auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), length);
  return ::inet_pton(family, address.c_str(), &parsed) == 1 && error == std::errc() &&
         end == prefix.data() + prefix.size() && length >= 0 && length <= (family == AF_INET ? 32 : 128);
}

bool IsIPv4(std::string_view address) { return std::ranges::count(address, ':') < 2; }

bool IsIPv6(std::string_view address) { return std::ranges::count(address, ':') > 1; }

}  // namespace qavo::discovery
