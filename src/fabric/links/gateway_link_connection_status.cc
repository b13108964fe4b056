/*
 * Judges a gateway cable from the status both ends report: one end that is down takes the whole
 * connection down.
 */
#include "fabric/links/gateway_link_connection_status.h"

namespace qavo::fabric {
namespace {

std::string_view UpText(const GatewayLinkPortStatus& end) { return end.Up() ? "up" : "down"; }

}  // namespace

bool GatewayLinkPortStatus::Up() const {
  // One failure is tolerated while the link reports ready; a second makes the end down even though
  // it still reports ready.
  return status.ready() == yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP && status.link_fail_count() < 2;
}

bool GatewayLinkConnectionStatus::Up() const { return x.Up() && y.Up(); }

std::string GatewayLinkConnectionStatus::String() const {
  return fmt::format("({}) {}:{} -- {}:{} ({})", UpText(x), x.gw_link_port.AgentID(),
                     x.gw_link_port.PortChassisEnumID(), y.gw_link_port.PortChassisEnumID(), y.gw_link_port.AgentID(),
                     UpText(y));
}

}  // namespace qavo::fabric
