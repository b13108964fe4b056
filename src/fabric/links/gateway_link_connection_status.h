// How the two ends of a gateway link connection report their link: each
// end (a GatewayLinkPort) with the GatewayLinkStatus its agent gave for
// that link id. The gateway link test of a cluster judges a connection by
// it and lists the failed ones by their text.
//
// An end counts as up when its agent reports GW_LINK_READY_STATE_UP with a
// failure count below 2: a link that failed twice since its last soft
// reset is not trusted.
//
// Thread-safety: plain values.
#pragma once

#include <string>

#include <fmt/format.h>

#include "fabric/links/gateway_link_connection.h"
#include "yorn.pb.h"

namespace qavo::fabric {

struct GatewayLinkPortStatus {
  GatewayLinkPort gw_link_port;
  yorngrpc::GatewayLinkStatus status;

  bool Up() const;
};

struct GatewayLinkConnectionStatus {
  GatewayLinkPortStatus x;
  GatewayLinkPortStatus y;

  // Both ends up.
  bool Up() const;
  // "(%s) %s:%d -- %d:%s (%s)": "up" or "down" for X, X's agent id and
  // chassis number, Y's chassis number and agent id, "up" or "down" for Y,
  // such as "(up) ag-07:1 -- 2:ag-08 (down)".
  std::string String() const;
};

}  // namespace qavo::fabric

template <>
struct fmt::formatter<qavo::fabric::GatewayLinkConnectionStatus> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(const qavo::fabric::GatewayLinkConnectionStatus& status, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(status.String(), ctx);
  }
};
