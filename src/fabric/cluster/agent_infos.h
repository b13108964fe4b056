// AgentInfos holds the agents' last self-descriptions by agent id, as the
// fabric core's inspection of its agents collects them. An agent listed
// with no reply (a null entry) is present but told nothing: it reads as an
// undefined platform without attributes.
//
// Thread-safety: the replies are immutable and may be shared.
#pragma once

#include <memory>
#include <unordered_map>

#include "model/agent_id.h"

namespace yorngrpc {
class InfoReply;
}  // namespace yorngrpc

namespace qavo::fabric {

using AgentInfos = std::unordered_map<AgentID, std::shared_ptr<const yorngrpc::InfoReply>>;

}  // namespace qavo::fabric
