// The operations that Yorn builds from others for implementations that do
// not provide their own.

#include "yorn/yorn.h"

#include "yorn.pb.h"

namespace qavo {

Result<void> Yorn::OpenAgents(const std::vector<AgentAddress>& agents, const std::string& server_version,
                              bool ignore_version) {
  for (const AgentAddress& agent : agents) {
    if (Result<void> opened = OpenAgent(agent.id, agent.host, agent.port, server_version, ignore_version); !opened) {
      return opened;
    }
  }
  return {};
}

StartedAgentReplies<yorngrpc::NetInterfaceStatusReply> Yorn::StartGetNetInterfaceStatus(const Context& ctx) {
  return StartedAgentReplies<yorngrpc::NetInterfaceStatusReply>(GetNetInterfaceStatus(ctx));
}

StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply> Yorn::StartGetPfcNetInterfaceStatus(const Context& ctx) {
  return StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply>(GetPfcNetInterfaceStatus(ctx));
}

void Yorn::StartGetPartitionRnics(const Context& ctx, const fabric::Partition& partition,
                                  Completion<RnicAddresses> done) {
  done(GetPartitionRnics(ctx, partition));
}

void Yorn::StartGetPartitionAgentDetail(const Context& ctx, const fabric::Partition& partition,
                                        Completion<AgentDetailTable> done) {
  done(GetPartitionAgentDetail(ctx, partition));
}

}  // namespace qavo
