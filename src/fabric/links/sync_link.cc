/*
 * Builds the texts of sync ports and cables. Both String methods take their number from
 * PortChassisEnumID, so a port id outside the table prints as 0 instead of failing.
 */
#include "fabric/links/sync_link.h"

#include "fabric/cabling/link_tables.h"
#include "schema/enum_text.h"
#include "yorn.pb.h"

namespace qavo::fabric {

int SyncLinkPort::PortChassisEnumID() const { return SyncPortChassisNumber(port_id); }

std::string SyncLinkPort::PortName() const { return EnumText(port_id); }

std::string SyncLinkPort::String() const { return fmt::format("{}:{}", agent_id, PortChassisEnumID()); }

std::string SyncLink::String() const {
  return fmt::format("{}:{} -- {}:{}", x.agent_id, x.PortChassisEnumID(), y.PortChassisEnumID(), y.agent_id);
}

}  // namespace qavo::fabric
