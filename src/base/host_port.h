// Network addresses written as host:port, split and joined with the usual
// rules: an IPv6 host is written in square brackets ("[::1]:80"), the port
// follows the last colon and may be empty, a host may be empty (":2113").
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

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

}  // namespace qavo
