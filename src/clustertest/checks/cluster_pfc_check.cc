/*
 * Checks that the RDMA interfaces of each agent in a cluster offer exactly the expected PFC
 * traffic classes. Three kinds of replies are requested at once, joined by agent id and turned
 * into one pass or failure text per agent. A wrong class list is a test failure, whereas a failed
 * call or a missing reply ends the whole test with an error.
 */
#include "clustertest/checks/cluster_pfc_check.h"

#include <map>
#include <optional>
#include <vector>

#include "agent/agent.h"
#include "base/text/value_text.h"
#include "clustertest/checks/agent_infos_fetch.h"
#include "common.pb.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// The comparison is by position as well as by value: 0 to 7 in ascending order passes, while a
// missing class, a repeated one or the order 1, 0, 2 and so on fails.
const std::vector<std::uint32_t> kExpectedPfcClasses{0, 1, 2, 3, 4, 5, 6, 7};

// Each agent's reply by id: the first one it gave.
template <typename Reply>
std::map<AgentID, const Reply*> RepliesByAgent(const AgentReplies<Reply>& replies) {
  // The map points into `replies`, which must outlive it, so a temporary must not be passed. An
  // agent without a reply gets no entry, and a second reply with the same id is ignored because
  // emplace keeps the first.
  std::map<AgentID, const Reply*> by_agent;
  for (std::size_t i = 0; i < replies.ids.size(); ++i) {
    if (replies.replies[i]) by_agent.emplace(replies.ids[i], &*replies.replies[i]);
  }
  return by_agent;
}

// The reply of `id`, or none.
template <typename Reply>
const Reply* ReplyOf(const std::map<AgentID, const Reply*>& replies, const AgentID& id) {
  const auto found = replies.find(id);
  return found == replies.end() ? nullptr : found->second;
}

// First means first in the stored order, not first in time.
template <typename Reply>
std::optional<Error> FirstError(const AgentReplies<Reply>& replies) {
  for (const std::optional<Error>& err : replies.errors) {
    if (err) return err;
  }
  return std::nullopt;
}

// The PFC verdict of one agent: its pass text, or its failure text.
struct AgentPfcVerdict {
  bool passed;
  std::string text;
};

// Picks the interfaces to check, looks up the classes of each by name and collects the mismatches
// in a single text, so one agent gives one verdict however many interfaces are wrong.
AgentPfcVerdict CheckAgent(const AgentID& id, const yorngrpc::InfoReply& info,
                           const yorngrpc::NetInterfaceStatusReply& interfaces,
                           const yorngrpc::PfcNetInterfaceStatusReply& pfc) {
  std::map<std::string, std::vector<std::uint32_t>> classes_by_nic;
  for (const yorngrpc::PfcNetInterfaceDescription& nic : pfc.pfc_network_interfaces()) {
    // Assignment replaces an earlier entry, so if a name occurs twice the last description counts.
    classes_by_nic[nic.nic_name()] = {nic.pfc_capable_traffic_classes().begin(),
                                      nic.pfc_capable_traffic_classes().end()};
  }
  std::vector<yorngrpc::NetworkInterfaceDescription> checked;
  // In fake discovery mode the first interface is taken as it is, without the RNIC filter. With no
  // interface at all the list stays empty and the agent fails below.
  if (info.discovery_mode() == yorngrpc::DM_FAKE) {
    if (!interfaces.network_interfaces().empty()) checked.push_back(interfaces.network_interfaces(0));
  } else {
    checked = FindRNICInterfaces(interfaces);
  }
  // Without this check an agent with nothing to verify would pass, since the loop below would find
  // no mismatch.
  if (checked.empty()) return {false, id.String() + ": no. of rnic interfaces is 0"};

  std::string noted;
  for (const yorngrpc::NetworkInterfaceDescription& nic : checked) {
    const auto found = classes_by_nic.find(nic.name());
    // An interface that the PFC reply does not mention is treated as having no classes, so it is
    // reported as a mismatch instead of being skipped.
    const std::vector<std::uint32_t> classes =
        found == classes_by_nic.end() ? std::vector<std::uint32_t>{} : found->second;
    if (VerifyPfcClasses(classes)) continue;
    if (!noted.empty()) noted += ", ";
    noted += "{" + nic.name() + ": pfc classes: got " + ValueText(classes) + ", expected " +
             ValueText(kExpectedPfcClasses) + "}";
  }
  if (noted.empty()) return {true, id.String() + ": all pfc classes as expected"};
  return {false, id.String() + ": " + noted};
}

}  // namespace

std::vector<yorngrpc::NetworkInterfaceDescription> FindRNICInterfaces(const yorngrpc::NetInterfaceStatusReply& reply) {
  std::vector<yorngrpc::NetworkInterfaceDescription> found;
  for (const yorngrpc::NetworkInterfaceDescription& nic : reply.network_interfaces()) {
    // All three conditions must hold, and the type is compared exactly, so an active RNIC listed
    // with another type is left out.
    if (nic.is_active() && nic.is_rnic() && nic.type() == "ipv4") found.push_back(nic);
  }
  return found;
}

bool VerifyPfcClasses(const std::vector<std::uint32_t>& classes) { return classes == kExpectedPfcClasses; }

Result<PfcSettingsTestResult> TestPFCSettings(const Context& ctx, Yorn& yorn, const fabric::Cluster& cluster) {
  const AgentIDs ids = cluster.GetAgentIDs();
  // The agents are asked for their descriptions, their interfaces and their
  // PFC interfaces all at once.
  AgentInfosFetch fetch(ctx, yorn, ids);
  // These two requests are not given the cluster's ids, so their replies cannot be matched to
  // `ids` by position and are looked up by agent id below.
  StartedAgentReplies<yorngrpc::NetInterfaceStatusReply> interfaces_asked = yorn.StartGetNetInterfaceStatus(ctx);
  StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply> pfc_asked = yorn.StartGetPfcNetInterfaceStatus(ctx);
  const AgentReplies<yorngrpc::NetInterfaceStatusReply> interfaces = interfaces_asked.Collect();
  const AgentReplies<yorngrpc::PfcNetInterfaceStatusReply> pfc = pfc_asked.Collect();
  // Both sets are collected before either is examined, and an interface error is returned in
  // preference to a PFC one.
  if (std::optional<Error> err = FirstError(interfaces)) return Fail(*err);
  if (std::optional<Error> err = FirstError(pfc)) return Fail(*err);

  const auto interfaces_by_agent = RepliesByAgent(interfaces);
  const auto pfc_by_agent = RepliesByAgent(pfc);
  PfcSettingsTestResult result;
  const std::vector<Result<yorngrpc::InfoReply>> infos = fetch.Collect();
  // The infos do follow the order of `ids`, so they share its index. An error at a later agent
  // discards the verdicts already gathered.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const AgentID& id = ids[i];
    const Result<yorngrpc::InfoReply>& info = infos[i];
    if (!info) return Fail(FailedToGetInfo(id));
    const yorngrpc::NetInterfaceStatusReply* nics = ReplyOf(interfaces_by_agent, id);
    if (nics == nullptr) return Fail(Error("agent " + id.String() + ": couldn't find NetInterfaceStatus"));
    const yorngrpc::PfcNetInterfaceStatusReply* pfc_nics = ReplyOf(pfc_by_agent, id);
    if (pfc_nics == nullptr) return Fail(Error("agent " + id.String() + ": couldn't find PfcNetInterfaceStatus"));
    AgentPfcVerdict verdict = CheckAgent(id, *info, *nics, *pfc_nics);
    (verdict.passed ? result.passes : result.failures).push_back(std::move(verdict.text));
  }
  return result;
}

}  // namespace qavo
