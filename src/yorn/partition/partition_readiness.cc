// The QCU-link training of a partition with its ready requests and the
// readiness check.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/async/completion.h"
#include "base/async/in_turn.h"
#include "base/async/started_map_then.h"
#include "base/error/status_error.h"
#include "schema/enum_text.h"
#include "yorn.pb.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/partition/partition_steps.h"
#include "yorn/queries/qcu_status_lookup.h"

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
  const QcusByAgent qcus = segment.GetQcusByAgent();
  StartedAllThen<void>(
      ctx, std::vector<QcusByAgent::value_type>(qcus.begin(), qcus.end()),
      [&yorn](const Context& call_ctx, const QcusByAgent::value_type& entry, Completion<void> agent_done) {
        yorngrpc::QcuReadyRequest request;
        request.mutable_qcu_hw_ids()->Add(entry.second.begin(), entry.second.end());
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
  for (const fabric::QcuLinkSegment& segment : segments) {
    std::vector<fabric::QcuLinkConnection> segment_links = segment.ListQcuLinkConnections();
    links->insert(links->end(), segment_links.begin(), segment_links.end());
  }
  core.StartEnableQcuLinkConnections(
      ctx, *links, requests, [&core, ctx, &segments, links, done = std::move(done)](Result<void> trained) {
        if (!trained) {
          core.logger().Error("failed to train QCU links", "what", StatusErrorText(trained.error()));
          return done(std::move(trained));
        }
        std::vector<AsyncStep> ready_steps;
        for (const fabric::QcuLinkSegment& segment : segments) {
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

// Adds the QCUs of `hw_ids` that `reply` does not report ready to
// `pending`; a QCU the reply leaves out fails the check.
Result<void> AddNotReady(const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                         const yorngrpc::QCUStatusReply& reply, std::vector<std::string>& pending) {
  for (const std::uint32_t hw_id : hw_ids) {
    const yorngrpc::QCUStatus* status = FindQcuStatus(reply, hw_id);
    if (status == nullptr) return Fail(Error(fmt::format("no status for QCU {}", hw_id)));
    if (status->status().config_state() != yorngrpc::CONFIGURE_STATE_READY) {
      pending.push_back(NotReadyText(id, hw_id, status->status()));
    }
  }
  return {};
}

// One pass of the readiness check: what it asks about and what it found
// not ready so far, written by one agent's turn after the other.
struct ReadinessPass {
  Context ctx;
  QcusByAgent qcus;
  std::vector<std::string> pending;
};

}  // namespace

Result<void> ConfigureQcuLinks(FabricCore& core, const Context& ctx, const fabric::Partition& partition,
                               const fabric::AgentQcuConfigureRequests& requests) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartConfigureQcuLinks(core, ctx, partition, requests, std::move(done)); });
}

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
  auto pass =
      std::make_shared<ReadinessPass>(ReadinessPass{.ctx = ctx, .qcus = partition.GetQcusByAgent(), .pending = {}});
  // Each agent is asked once the one before has answered, and its QCUs
  // judged then; the first failure ends the check.
  std::vector<AsyncStep> checks;
  checks.reserve(pass->qcus.size());
  for (const auto& [id, hw_ids] : pass->qcus) {
    checks.push_back([&yorn, &id, &hw_ids, pass](Completion<void> checked) {
      StartOnAgent<yorngrpc::QCUStatusReply>(
          yorn, id,
          [&id, &hw_ids, pass, checked = std::move(checked)](Result<yorngrpc::QCUStatusReply> reply) {
            if (!reply) return checked(Fail(reply.error()));
            checked(AddNotReady(id, hw_ids, *reply, pass->pending));
          },
          [&pass](Agent& agent, Completion<yorngrpc::QCUStatusReply> answered) {
            if (Result<void> valid = agent.Details().check; !valid) return answered(Fail(valid.error()));
            agent.AsyncGetQCUStatus(pass->ctx, std::move(answered));
          });
    });
  }
  InTurn(std::move(checks), [pass, done = std::move(done)](Result<void> checked) {
    if (!checked) return done(std::move(checked));
    if (!pass->pending.empty()) {
      return done(Fail(Error(fmt::format("QCUs did not become ready: [{}]", fmt::join(pass->pending, " ")))));
    }
    done({});
  });
}

}  // namespace qavo::partition_steps
