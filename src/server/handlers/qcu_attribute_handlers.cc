// The QCU-attribute handlers: listings of every QCU attribute of many
// agents (for an administrator, every agent; for a user, the agents of the
// user's allocations), and the diagnostics service's reading and setting of
// chosen attributes of one agent.
//
// The listings never fail because of an agent: an agent that cannot be
// asked, or that the fabric core does not know, is listed with the error
// reply, the failure's text as the attribute "error" of hardware ids 0 to 3.
#include "server/handlers/discovery_attribute_handlers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error/status_error.h"
#include "base/text/cut_text.h"
#include "model/error_builders.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// What a listing found for its agents, in the order asked, and each agent's
// answer; an agent asked twice keeps its last answer.
struct AttributeListing {
  AgentIDs order;
  std::map<AgentID, yorngrpc::QcuAttributesReply> answers;

  void Add(const AgentID& agent, yorngrpc::QcuAttributesReply answer) {
    order.push_back(agent);
    answers.insert_or_assign(agent, std::move(answer));
  }

  // Adds `agent`, asking `ask` for its answer only the first time: a list
  // naming one agent many times costs one question.
  template <typename Ask>
  void AddAskingOnce(const AgentID& agent, const Ask& ask) {
    if (!answers.contains(agent)) answers.emplace(agent, ask());
    order.push_back(agent);
  }
};

// The attributes of each hardware id of `answer`, into `attributes`.
template <typename AttributeMap>
void CopyAttributes(const yorngrpc::QcuAttributesReply& answer, AttributeMap& attributes) {
  for (const auto& [hw_id, qcu] : answer.qcu_attributes()) {
    *attributes[hw_id].mutable_attributes() = qcu.attributes();
  }
}

yorngrpc::ListQCUAttributesReply ListingReply(const AttributeListing& listing) {
  yorngrpc::ListQCUAttributesReply reply;
  for (const AgentID& agent : listing.order) {
    yorngrpc::ListQCUAttributesReply::Entry& entry = *reply.add_entries();
    entry.set_agent(agent.String());
    CopyAttributes(listing.answers.at(agent), *entry.mutable_qcu_attributes());
  }
  return reply;
}

// The error reply: the failure's text as the attribute "error" of
// hardware ids 0 to 3, four whatever the machine holds, since the agent
// could not tell.
yorngrpc::QcuAttributesReply populateQcuAttributesReplyWithError(const Error& error) {
  constexpr std::uint32_t kQcusPerMachine = 4;
  yorngrpc::QcuAttributesReply reply;
  for (std::uint32_t hw_id = 0; hw_id < kQcusPerMachine; ++hw_id) {
    (*(*reply.mutable_qcu_attributes())[hw_id].mutable_attributes())["error"] = StatusErrorText(error);
  }
  return reply;
}

// Every attribute of every QCU of `agent`, or the error reply.
yorngrpc::QcuAttributesReply AttributesOrError(const Context& ctx, Yorn& yorn, const AgentID& agent) {
  Result<yorngrpc::QcuAttributesReply> answer = yorn.GetAgentQCUAttributes(ctx, agent, {});
  return answer ? std::move(*answer) : populateQcuAttributesReplyWithError(answer.error());
}

}  // namespace

Result<yorngrpc::ListQCUAttributesReply> DiscoveryAttributeHandlers::ListAllQCUAttributes(
    const Context& ctx, const yorngrpc::ListQCUAttributesRequest& request) {
  log_->Notice("list_all_qcu_attributes");
  AttributeListing listing;
  if (!request.agents().empty()) {
    for (const std::string& agent : request.agents()) {
      listing.Add(AgentID(agent), AttributesOrError(ctx, yorn_, AgentID(agent)));
    }
    return ListingReply(listing);
  }
  AgentReplies<yorngrpc::QcuAttributesReply> answers = yorn_.GetAllQCUAttributes(ctx);
  for (std::size_t i = 0; i < answers.ids.size(); ++i) {
    if (answers.replies[i]) {
      listing.Add(answers.ids[i], std::move(*answers.replies[i]));
    } else {
      listing.Add(answers.ids[i],
                  populateQcuAttributesReplyWithError(answers.errors[i].value_or(Error("no answer from the agent"))));
    }
  }
  return ListingReply(listing);
}

Result<yorngrpc::ListQCUAttributesReply> DiscoveryAttributeHandlers::ListQCUAttributes(
    const Context& ctx, const yorngrpc::ListQCUAttributesRequest& request) {
  log_->Notice("list_qcu_attributes");
  const Result<AllocationStates> allocations = callers_.CallerAllocations(ctx);
  if (!allocations) return Fail(allocations.error());
  std::set<AgentID> allowed;
  for (const auto& [id, allocation] : *allocations) {
    if (!allocation.spec) continue;
    for (const std::string& agent : allocation.spec->agent_ids()) allowed.insert(AgentID(agent));
  }

  AttributeListing listing;
  if (request.agents().empty()) {
    for (const AgentID& agent : allowed) listing.Add(agent, AttributesOrError(ctx, yorn_, agent));
    return ListingReply(listing);
  }
  for (const std::string& text : request.agents()) {
    const AgentID agent(text);
    if (!allowed.contains(agent)) {
      return Fail(
          Error("agent \"" + CutText(text, kMaxEchoedIDBytes) + "\" does not exist or is not accessible by the user"));
    }
    listing.AddAskingOnce(agent, [&] { return AttributesOrError(ctx, yorn_, agent); });
  }
  return ListingReply(listing);
}

Result<yorngrpc::DiagGetQcuAttributesReply> DiscoveryAttributeHandlers::GetAgentQcuAttributes(
    const Context& ctx, const yorngrpc::DiagGetQcuAttributesRequest& request) {
  yorngrpc::QcuAttributesRequest query;
  *query.mutable_types() = request.attr_types();
  *query.mutable_qcu_hw_ids() = request.qcu_hw_ids();
  Result<yorngrpc::QcuAttributesReply> answer = yorn_.GetAgentQCUAttributes(ctx, AgentID(request.agent()), query);
  if (!answer) return Fail(answer.error());
  yorngrpc::DiagGetQcuAttributesReply reply;
  CopyAttributes(*answer, *reply.mutable_qcu_attributes());
  return reply;
}

Result<yorngrpc::DiagSetQcuAttributesReply> DiscoveryAttributeHandlers::SetAgentQcuAttributes(
    const Context& ctx, const yorngrpc::DiagSetQcuAttributesRequest& request) {
  yorngrpc::SetQcuAttributesRequest setting;
  for (const std::uint32_t hw_id : request.qcu_hw_ids()) {
    yorngrpc::SetQcuAttributesRequest::SetAttribute& attribute = *setting.add_qcu_attributes();
    attribute.set_type(request.attr_type());
    attribute.set_qcu_hw_id(hw_id);
    attribute.set_value(request.value());
  }
  if (auto set = yorn_.SetAgentQCUAttributes(ctx, AgentID(request.agent()), setting); !set) return Fail(set.error());
  return yorngrpc::DiagSetQcuAttributesReply();
}

}  // namespace qavo
