/*
 * Builds a list of steps, one per QCU or per machine, and leaves it to InTurn to run them in order
 * and to end through `done`.
 */
#include "yorn/partition/traffic_stops.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/async/in_turn.h"
#include "yorn.pb.h"
#include "yorn/calls/start_on_agent.h"

namespace qavo {

void StartStopTraffic(const Context& ctx, const Yorn& yorn, const fabric::Partition& partition, Completion<void> done) {
  // Traffic runs on the first segment's QCUs only.
  std::vector<AsyncStep> stops;
  // front() needs a segment; without one the list stays empty.
  if (!partition.qcu_link_segments.empty()) {
    for (const fabric::QcuID& qcu : partition.qcu_link_segments.front().qcus) {
      // Copies the context and ids, so the step does not depend on the partition; `yorn` is held
      // by reference.
      stops.push_back([&yorn, ctx, id = qcu.AgentID(), hw_id = static_cast<int>(qcu.Qcu())](Completion<void> stopped) {
        StartOnAgent(yorn, id, std::move(stopped), [&ctx, hw_id](Agent& agent, Completion<void> end) {
          agent.AsyncStopTraffic(ctx, hw_id, std::move(end));
        });
      });
    }
  }
  InTurn(std::move(stops), std::move(done));
}

void StartStopGwTraffic(const Context& ctx, const Yorn& yorn, const fabric::Partition& partition,
                        Completion<void> done) {
  // Every QCU a machine can have: a machine's four accelerators.
  yorngrpc::GwTrafficStopRequest request;
  // Marks hardware ids 0 to 3, whichever of them the partition uses.
  for (std::uint32_t hw_id = 0; hw_id < 4; ++hw_id) (*request.mutable_qcus())[hw_id] = true;
  std::vector<AsyncStep> stops;
  for (const AgentID& id : partition.GetAgentIDs()) {
    // Each step carries its own copy of the request, as the local one is gone once this function
    // returns.
    stops.push_back([&yorn, ctx, id, request](Completion<void> stopped) {
      StartOnAgent(yorn, id, std::move(stopped), [&ctx, &request](Agent& agent, Completion<void> end) {
        agent.AsyncStopGwTraffic(ctx, request, std::move(end));
      });
    });
  }
  InTurn(std::move(stops), std::move(done));
}

}  // namespace qavo
