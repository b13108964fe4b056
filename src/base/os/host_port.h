// Network addresses written as host:port, split and joined with the usual
// rules: an IPv6 host is written in square brackets ("[::1]:80"), the port
// follows the last colon and may be empty, a host may be empty (":2113").
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace qavo {

struct HostPort {
  std::string host;
  std::string port;
};

// Fails with "address %s: %s" naming the address and what is wrong with it:
// a missing port, too many colons or a misplaced square bracket.
Result<HostPort> SplitHostPort(std::string_view address);

// host:port, with the host in square brackets when it contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

// The IPv4 address that an IPv4-mapped IPv6 address stands for
// ("::ffff:127.0.0.1" gives "127.0.0.1"), as a listener on every interface
// sees its IPv4 peers; every other host unchanged.
std::string UnmapIPv4(std::string_view host);

}  // namespace qavo
