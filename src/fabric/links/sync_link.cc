#include "fabric/links/sync_link.h"

#include "fabric/cabling/link_tables.h"
#include "schema/enum_text.h"
#include "yorn.pb.h"

namespace qavo::fabric {

int SyncLinkPort::PortChassisEnumID() const { return SyncPortChassisNumber(PortID); }

std::string SyncLinkPort::PortName() const { return EnumText(PortID); }

std::string SyncLinkPort::String() const { return fmt::format("{}:{}", AgentID, PortChassisEnumID()); }

std::string SyncLink::String() const {
  return fmt::format("{}:{} -- {}:{}", X.AgentID, X.PortChassisEnumID(), Y.PortChassisEnumID(), Y.AgentID);
}

}  // namespace qavo::fabric
