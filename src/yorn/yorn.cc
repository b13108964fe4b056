// The operations that Yorn builds from others for implementations that do
// not provide their own.

#include "yorn/yorn.h"

#include <map>
#include <string>
#include <vector>

#include "yorn.pb.h"

namespace qavo {

// Supplies fallback bodies for the operations an implementation may leave out, each built from the
// pure virtual operations. OpenAgents is a loop over OpenAgent. The Start operations call their
// blocking counterpart on the calling thread and hand over its finished result. With these bodies
// `done` has therefore already run when a Start call returns, so a caller must not hold a lock
// that `done` takes, nor count on several calls overlapping.
Result<void> Yorn::OpenAgents(const std::vector<AgentAddress>& agents, const std::string& server_version,
                              bool ignore_version) {
  for (const AgentAddress& agent : agents) {
    // Nothing is rolled back: if the second of three agents fails, the first stays registered and
    // the third is not tried.
    if (Result<void> opened = OpenAgent(agent.id, agent.host, agent.port, server_version, ignore_version); !opened) {
      return opened;
    }
  }
  return {};
}

StartedAgentReplies<yorngrpc::NetInterfaceStatusReply> Yorn::StartGetNetInterfaceStatus(const Context& ctx) {
  // The replies are complete before they are wrapped, so starting both interface queries takes the
  // sum of their times here.
  return StartedAgentReplies<yorngrpc::NetInterfaceStatusReply>(GetNetInterfaceStatus(ctx));
}

StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply> Yorn::StartGetPfcNetInterfaceStatus(const Context& ctx) {
  return StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply>(GetPfcNetInterfaceStatus(ctx));
}

void Yorn::StartGetPartitionRnics(const Context& ctx, const fabric::Partition& partition,
                                  Completion<RnicAddresses> done) {
  done(GetPartitionRnics(ctx, partition));
}

void Yorn::StartGetAgentQCUAttributes(const Context& ctx, const AgentID& id,
                                      const yorngrpc::QcuAttributesRequest& request,
                                      Completion<yorngrpc::QcuAttributesReply> done) {
  done(GetAgentQCUAttributes(ctx, id, request));
}

void Yorn::StartAttachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                           Completion<void> done) {
  done(AttachQcus(ctx, id, hw_ids));
}

void Yorn::StartDetachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                           Completion<void> done) {
  done(DetachQcus(ctx, id, hw_ids));
}

void Yorn::StartGetQcuPortLinkStatuses(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                       std::function<void(PortLinkStatusResult)> done) {
  // The result carries its map and error side by side, so `done` gets the partial statuses even on
  // failure.
  done(GetQcuPortLinkStatuses(ctx, links));
}

void Yorn::StartConfigurePartition(const Context& ctx, const fabric::Partition& partition, fabric::ConfigureMode mode,
                                   Completion<void> done) {
  // The sequence is over before this returns, yet callers must still keep `partition` alive until
  // `done`, since an override may run on.
  done(ConfigurePartition(ctx, partition, mode));
}

void Yorn::StartTeardownPartition(const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
  done(TeardownPartition(ctx, partition));
}

void Yorn::StartGetPartitionQCUAttributes(const Context& ctx, const fabric::Partition& partition,
                                          Completion<std::vector<std::map<std::string, std::string>>> done) {
  done(GetPartitionQCUAttributes(ctx, partition));
}

void Yorn::StartGetPartitionAgentDetail(const Context& ctx, const fabric::Partition& partition,
                                        Completion<AgentDetailTable> done) {
  done(GetPartitionAgentDetail(ctx, partition));
}

}  // namespace qavo
