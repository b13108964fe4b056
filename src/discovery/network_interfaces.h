// What autodiscovery needs to know of the host's network interfaces: an
// interface's index and its addresses by name, and the kind of an address
// by its text.
//
// Thread-safety: functions that read the calling thread's network
// namespace; they may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace qavo::discovery {

struct NetworkInterface {
  std::string name;
  unsigned index = 0;
  // The interface's IP addresses in "address/prefix" form.
  std::vector<std::string> addresses;
};

// The interface named `name`; "route ip+net: no such network interface"
// when the host has none of that name.
Result<NetworkInterface> LookUpNetworkInterface(const std::string& name);

// Whether `text` is an IP address followed by "/" and a prefix length.
bool IsCidrAddress(std::string_view text);

// An address text with fewer than two colons is IPv4, with more than one
// IPv6.
bool IsIPv4(std::string_view address);
bool IsIPv6(std::string_view address);

}  // namespace qavo::discovery
