// The QCU-link training of a partition with its ready requests and the
// readiness check.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/completion.h"
#include "base/in_turn.h"
#include "base/started_map_then.h"
#include "base/status_error.h"
#include "schema/enum_text.h"
#include "yorn.pb.h"
#include "yorn/await_releasing_slot.h"
#include "yorn/partition_steps.h"
#include "yorn/qcu_status_lookup.h"
#include "yorn/start_on_agent.h"

namespace qavo::partition_steps {
namespace {

// "[agent:hw ...]": a segment in the training's log events.
std::string SegmentText(const fabric::QcuLinkSegment& segment) {
  std::vector<std::string> qcus;
  qcus.reserve(segment.qcus.size());
  for (const fabric::QcuID& qcu : segment.qcus) qcus.push_back(qcu.String());
  return fmt::format("[{}]", fmt::join(qcus, " "));
}

// Sends every agent of `segment` its QCUs' ready request, all at once.
void StartSendSegmentReady(Yorn& yorn, const Context& ctx, const fabric::QcuLinkSegment& segment,
                           Completion<void> done) {
  // Grouping by agent gives one request per agent with all its hardware IDs in this segment. The
  // map is then copied into a vector, the list of items that StartedAllThen goes through.
  const QcusByAgent qcus = segment.GetQcusByAgent();
  StartedAllThen<void>(
      ctx, std::vector<QcusByAgent::value_type>(qcus.begin(), qcus.end()),
      [&yorn](const Context& call_ctx, const QcusByAgent::value_type& entry, Completion<void> agent_done) {
        yorngrpc::QcuReadyRequest request;
        request.mutable_qcu_hw_ids()->Add(entry.second.begin(), entry.second.end());
        // The inner callback borrows `request` and `call_ctx` by reference, so StartOnAgent has to
        // call it before returning.
        StartOnAgent<void>(yorn, entry.first, std::move(agent_done), [&](Agent& agent, Completion<void> ready) {
          agent.AsyncQcuReady(call_ctx, std::move(request), std::move(ready));
        });
      },
      std::move(done));
}

// Trains every link of `segments`, then sends the segments' ready requests,
// one segment after the other.
void StartTrainPartitionSegments(FabricCore& core, const Context& ctx,
                                 const std::vector<fabric::QcuLinkSegment>& segments,
                                 const fabric::AgentQcuConfigureRequests& requests, Completion<void> done) {
  // Kept until the training has ended.
  auto links = std::make_shared<std::vector<fabric::QcuLinkConnection>>();
  // The links of all segments go into one list, so a single training call covers the partition and
  // no ready request goes out before it has ended.
  for (const fabric::QcuLinkSegment& segment : segments) {
    std::vector<fabric::QcuLinkConnection> segment_links = segment.ListQcuLinkConnections();
    links->insert(links->end(), segment_links.begin(), segment_links.end());
  }
  // The completion holds a copy of the `links` pointer, which keeps the list alive until the
  // training has reported back. `segments` is only referenced, so the caller must keep the
  // partition until `done` has been called.
  core.StartEnableQcuLinkConnections(
      ctx, *links, requests, [&core, ctx, &segments, links, done = std::move(done)](Result<void> trained) {
        // A failed training ends here with its own error, and no segment gets its ready request.
        if (!trained) {
          core.logger().Error("failed to train QCU links", "what", StatusErrorText(trained.error()));
          return done(std::move(trained));
        }
        std::vector<AsyncStep> ready_steps;
        for (const fabric::QcuLinkSegment& segment : segments) {
          // `segment` names an element of `segments`, not a copy made by the loop, so the
          // reference stays good after this iteration for as long as the caller keeps the vector.
          ready_steps.push_back([&core, ctx, &segment](Completion<void> next) {
            StartSendSegmentReady(core, ctx, segment, [&core, &segment, next](Result<void> ready) {
              if (!ready) {
                core.logger().Error("failed to get QCUs ready", "err", StatusErrorText(ready.error()),
                                    "partition segment", SegmentText(segment));
              }
              next(std::move(ready));
            });
          });
        }
        InTurn(std::move(ready_steps), done);
      });
}

// "<agent>:<hw> (configState: <state>, attachState: <state>)": a QCU the
// readiness check found not ready.
std::string NotReadyText(const AgentID& id, std::uint32_t hw_id, const yorngrpc::QCUStatus::QCUState& state) {
  return fmt::format("{}:{} (configState: {}, attachState: {})", id, hw_id, EnumText(state.config_state()),
                     EnumText(state.attach_state()));
}

// Every QCU of `qcus` must report CONFIGURE_STATE_READY in its agent's
// reply, `replies` holding one per agent in the order of `qcus`.
Result<void> JudgeReadiness(const QcusByAgent& qcus, const std::vector<yorngrpc::QCUStatusReply>& replies) {
  std::vector<std::string> pending;
  // Steps through `replies` alongside the map and relies on both having the same order and length.
  // With agents A {0, 1} and B {0}, replies[0] is searched for A's QCUs 0 and 1, and replies[1]
  // for B's QCU 0.
  std::size_t position = 0;
  for (const auto& [id, hw_ids] : qcus) {
    const yorngrpc::QCUStatusReply& reply = replies[position++];
    for (const std::uint32_t hw_id : hw_ids) {
      const yorngrpc::QCUStatus* status = FindQcuStatus(reply, hw_id);
      // A QCU missing from the reply ends the check at once and drops what `pending` has gathered.
      // QCUs that are merely not ready are collected, so that one error names them all.
      if (status == nullptr) return Fail(Error(fmt::format("no status for QCU {}", hw_id)));
      // Only the configuration state decides. The attach state appears in the error text but does
      // not make a QCU pending.
      if (status->status().config_state() != yorngrpc::CONFIGURE_STATE_READY) {
        pending.push_back(NotReadyText(id, hw_id, status->status()));
      }
    }
  }
  if (!pending.empty()) return Fail(Error(fmt::format("QCUs did not become ready: [{}]", fmt::join(pending, " "))));
  return {};
}

}  // namespace

// Waits for the started form to complete, so the arguments that its steps hold by reference live
// long enough.
Result<void> ConfigureQcuLinks(FabricCore& core, const Context& ctx, const fabric::Partition& partition,
                               const fabric::AgentQcuConfigureRequests& requests) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartConfigureQcuLinks(core, ctx, partition, requests, std::move(done)); });
}

// The training step holds `partition` and `requests` by reference, so a caller of this form must
// keep both, and `core`, alive until `done` is called. The readiness check comes second because it
// asks each agent once and does not wait for a QCU to become ready.
void StartConfigureQcuLinks(FabricCore& core, const Context& ctx, const fabric::Partition& partition,
                            const fabric::AgentQcuConfigureRequests& requests, Completion<void> done) {
  InTurn({[&core, ctx, &partition, &requests](Completion<void> next) {
            StartTrainPartitionSegments(core, ctx, partition.qcu_link_segments, requests, std::move(next));
          },
          [&core, ctx, &partition](Completion<void> next) {
            StartIsPartitionReady(core, ctx, partition, std::move(next));
          }},
         std::move(done));
}

Result<void> IsPartitionReady(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartIsPartitionReady(yorn, ctx, partition, std::move(done)); });
}

void StartIsPartitionReady(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
  // This grouping moves into the last completion, where JudgeReadiness needs it, so nothing here
  // refers to `partition` after the function has returned.
  QcusByAgent qcus = partition.GetQcusByAgent();
  std::vector<AgentPtr> agents;
  for (const auto& [id, hw_ids] : qcus) {
    Result<AgentPtr> agent = yorn.GetAgentByID(id);
    // Every agent is looked up and its details checked before the first status call, so an unknown
    // or invalid agent fails the check without a request being sent.
    if (!agent) return done(Fail(agent.error()));
    if (Result<void> valid = (*agent)->Details().check; !valid) return done(std::move(valid));
    agents.push_back(std::move(*agent));
  }
  // Every agent is asked at once; the QCUs are judged in the agents' order.
  StartedAllThen<yorngrpc::QCUStatusReply>(
      ctx, std::move(agents),
      [](const Context& call_ctx, const AgentPtr& agent, Completion<yorngrpc::QCUStatusReply> agent_done) {
        agent->AsyncGetQCUStatus(call_ctx, std::move(agent_done));
      },
      Completion<std::vector<yorngrpc::QCUStatusReply>>(
          [qcus = std::move(qcus), done = std::move(done)](Result<std::vector<yorngrpc::QCUStatusReply>> replies) {
            if (!replies) return done(Fail(replies.error()));
            done(JudgeReadiness(qcus, *replies));
          }));
}

}  // namespace qavo::partition_steps
