/*
 * Builds the attach, detach, configure and teardown work of a traffic partition as steps that a
 * caller runs later. Building one calls no agent; running it starts the Yorn call and passes the
 * completion on, and the per-agent steps are chained through InTurn. The context, agent ids and
 * hardware ids are copied into the steps, but the Yorn and, for configure and teardown, the
 * partition are held by reference and must outlive them.
 */
#include "clustertest/traffic/test_partition_steps.h"

#include <cstdint>
#include <utility>

#include "yorn/calls/step_failures.h"

namespace qavo {
namespace {

using StartQcuCall = void (Yorn::*)(const Context&, const AgentID&, const std::vector<std::uint32_t>&,
                                    Completion<void>);

// The attach or detach (`call`) of one agent's QCUs.
AsyncStep QcuCallStep(Yorn& yorn, StartQcuCall call, const Context& ctx, const AgentID& id,
                      const std::vector<std::uint32_t>& hw_ids) {
  return [&yorn, call, ctx, id, hw_ids](Completion<void> done) { (yorn.*call)(ctx, id, hw_ids, std::move(done)); };
}

AsyncStep EachInTurn(std::vector<AsyncStep> steps) {
  return [steps = std::move(steps)](Completion<void> done) { InTurn(steps, std::move(done)); };
}

}  // namespace

AsyncStep TeardownPassingOver(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  return PassingOverFailure([&yorn, ctx, &partition](Completion<void> done) {
    yorn.StartTeardownPartition(ctx, partition, std::move(done));
  });
}

AsyncStep ConfigureStep(Yorn& yorn, const Context& ctx, const fabric::Partition& partition,
                        fabric::ConfigureMode mode) {
  return [&yorn, ctx, &partition, mode](Completion<void> done) {
    yorn.StartConfigurePartition(ctx, partition, mode, std::move(done));
  };
}

AsyncStep AttachEachInTurn(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus,
                           std::function<void(const AgentID&)> attaching) {
  std::vector<AsyncStep> attaches;
  for (const auto& [id, hw_ids] : qcus) {
    attaches.push_back(
        [attaching, id, attach = QcuCallStep(yorn, &Yorn::StartAttachQcus, ctx, id, hw_ids)](Completion<void> done) {
          // Told before the attach starts, so an agent whose attach then fails has been reported
          // as well.
          attaching(id);
          attach(std::move(done));
        });
  }
  return EachInTurn(std::move(attaches));
}

AsyncStep DetachEachInTurn(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  std::vector<AsyncStep> detaches;
  // Unlike in DetachEachInReverse, a failure here is not passed over.
  for (const auto& [id, hw_ids] : qcus) detaches.push_back(QcuCallStep(yorn, &Yorn::StartDetachQcus, ctx, id, hw_ids));
  return EachInTurn(std::move(detaches));
}

AsyncStep DetachEachInReverse(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus,
                              const std::vector<AgentID>& agents) {
  std::vector<AsyncStep> detaches;
  for (auto id = agents.rbegin(); id != agents.rend(); ++id) {
    // Each detach is wrapped on its own, so one agent's failure does not keep the others attached.
    // Every id in `agents` must be a key of `qcus`, or at() throws while the step is being built.
    detaches.push_back(PassingOverFailure(QcuCallStep(yorn, &Yorn::StartDetachQcus, ctx, *id, qcus.at(*id))));
  }
  return EachInTurn(std::move(detaches));
}

}  // namespace qavo
