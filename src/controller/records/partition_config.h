// A partition's QCUoF configuration: for each KXD of the partition the
// devices a job reaches over the network (address, ports and identities of
// every QCU) and the attributes that describe the partition. It is the one
// place that fixes the content of the client API's PartitionConfig, which
// the tools write into one file per KXD.
//
// StartGetPartitionConfig asks the partition's agents for their
// self-descriptions and RDMA NIC addresses, both questions at once, and
// builds the configuration when both are answered, with nobody waiting;
// GetPartitionConfig is its synchronous form. NewPartitionConfig is the
// pure transformation of those answers and the partition.
//
// Every count the layout divides or indexes by comes from a stored
// definition, so it is checked first: a partition whose segments differ
// in size, whose first segment has no KXD or more KXDs than QCUs, or whose
// KXDs do not fit into its QCUs is refused with an error.
//
// Thread-safety: stateless functions; the agent queries run their own
// fan-out. StartGetPartitionConfig's completion runs on the thread that
// ends the last agent call and must not block.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/partition/partition.h"
#include "qavouser.pb.h"
#include "yorn/yorn.h"

namespace qavo {

// Asks the partition's agents for their details and RDMA NIC addresses
// (within the context's deadline) and builds the configuration; the first
// error of either query comes back unchanged.
Result<yorngrpc::PartitionConfig> GetPartitionConfig(const Context& ctx, Yorn& yorn,
                                                     const fabric::Partition& partition);
// The same, started: `done` receives the configuration or that error.
// `yorn` must outlive the questions; `partition` is copied.
void StartGetPartitionConfig(const Context& ctx, Yorn& yorn, const fabric::Partition& partition,
                             Completion<yorngrpc::PartitionConfig> done);

// The configuration of `partition` from its agents' details and addresses.
// An agent with an empty address that runs in DM_FAKE discovery mode gets
// "127.0.0.1", written into `rnics`.
Result<yorngrpc::PartitionConfig> NewPartitionConfig(const AgentDetailTable& details, RnicAddresses& rnics,
                                                     const fabric::Partition& partition);

// The attributes of one KXD entry: the five common keys, and with a KXD id
// also those that place the entry among the partition's KXDs.
Result<std::map<std::string, std::string>> GetAttributes(std::optional<int> segment_id, std::optional<int> kxd_id,
                                                         const fabric::Partition& partition);

// "DNC", "SWNC", "RINGSWNC" or "BTNC"; any other value fails with
// "unknown qculink routing type: %v".
Result<std::string> GetAPIRoutingTypeStr(fabric::QcuLinkDomainRouting routing);

}  // namespace qavo
