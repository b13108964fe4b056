// The platform check of a partition before it is configured: every machine
// that holds its QCUs must be of one platform family, every QCU of those
// machines of one architecture, and that architecture must be the one the
// cluster's platform runs. The result is the cluster's platform, which the
// configuration builders then use.
//
// The reference is the machine of the partition's first QCU and the first
// QCU it describes. Every QCU a machine lists counts, not only the
// partition's: a machine is configured as a whole.
//
// Thread-safety: pure function.
#pragma once

#include <map>

#include "base/error/error.h"
#include "fabric/partition/partition.h"
#include "model/agent_id.h"
#include "model/platform.h"
#include "yorn.pb.h"

namespace qavo::fabric {

// Agent -> its self-description, as it answered just now.
using AgentDescriptions = std::map<AgentID, yorngrpc::InfoReply>;

// The first failure, in this order: "empty partition" (no descriptions or
// no segments), "no QCU in the partition" (an empty first segment),
// "invalid partition" (no description of the first QCU's machine), "no qcus
// in the partition" (that machine lists no QCU), a platform that does not
// convert, "all agents in partition must have same platform family", "all
// QCUs in partition must have same architecture", "cluster platform and
// the QCU architecture in the partition are not compatible".
Result<qavo::Platform> CheckPartitionPlatform(const Partition& partition, const AgentDescriptions& descriptions);

}  // namespace qavo::fabric
