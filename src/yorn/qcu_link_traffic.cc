/*
 * Runs a traffic test on the QCUs of a partition's first segment and reports how it went.
 * RunTraffic begins the test, polls for a bounded number of rounds until the status is complete,
 * and then stops the traffic. BeginTraffic configures all the QCUs before it starts the first,
 * both passes going from the last position down. GetTrafficStatus asks the partition's agents one
 * by one, files their records by QCU key in a map, and picks the first segment's QCUs out of it.
 */
#include "yorn/qcu_link_traffic.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/status_error.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using TrafficRecord = std::shared_ptr<const yorngrpc::TrafficQcuStatus>;

const std::vector<fabric::QcuID>& FirstSegmentQcus(const fabric::Partition& partition) {
  // A static empty list lets the function return a reference even for a partition without
  // segments; BeginTraffic then has no QCU to walk.
  static const std::vector<fabric::QcuID> kNone;
  return partition.qcu_link_segments.empty() ? kNone : partition.qcu_link_segments.front().qcus;
}

// Calls `step(agent, qcu, position)` for each QCU of the first segment, the
// last position first; the first failure ends the walk.
template <typename Step>
Result<void> EachQcuLastFirst(Yorn& yorn, const std::vector<fabric::QcuID>& qcus, Step step) {
  // Signed, so that the loop can step below zero and end: three QCUs give positions 2, 1 and 0,
  // while an empty list starts at -1 and runs no step.
  for (int position = static_cast<int>(qcus.size()) - 1; position >= 0; --position) {
    const fabric::QcuID& qcu = qcus[position];
    Result<AgentPtr> agent = yorn.GetAgentByID(qcu.AgentID());
    if (!agent) return Fail(agent.error());
    if (Result<void> done = step(**agent, static_cast<int>(qcu.Qcu()), position); !done) return done;
  }
  return {};
}

// The domain of the agent's first QCU in the partition.
Result<fabric::QcuLinkDomainID> DomainOfAgent(const fabric::Partition& partition, const AgentID& id) {
  const std::vector<fabric::QcuID> qcus = partition.GetQcus();
  const auto first = std::ranges::find_if(qcus, [&](const fabric::QcuID& qcu) { return qcu.AgentID() == id; });
  if (first == qcus.end()) return Fail(Error(id.String() + ": Could not determine qld id from partition"));
  // The first match stands for the whole agent, so an agent's QCUs in the partition are taken to
  // share one domain.
  return first->QcuLinkDomainID();
}

// Files the agent's traffic records under their QCU keys; a later record
// of the same QCU replaces an earlier one.
Result<void> CollectAgentRecords(const Context& ctx, Yorn& yorn, const fabric::Partition& partition,
                                 const AgentID& id, std::map<std::string, TrafficRecord>& records) {
  Result<AgentPtr> agent = yorn.GetAgentByID(id);
  if (!agent) return Fail(agent.error());
  CheckedAgentDetails details = (*agent)->Details();
  if (!details.check) return Fail(details.check.error());
  // The reply's entries are identified here by hardware ID alone, so the domain has to come from
  // the partition. The key must equal the QcuID text that GetTrafficStatus looks up.
  Result<fabric::QcuLinkDomainID> domain = DomainOfAgent(partition, id);
  if (!domain) return Fail(domain.error());
  Result<yorngrpc::TrafficStatusReply> reply = (*agent)->GetTrafficStatus(ctx);
  if (!reply) return Fail(reply.error());
  for (const yorngrpc::TrafficStatusReply::Qcu& entry : reply->qcus()) {
    const std::string key = fabric::QcuID(details.details, entry.qcu_hw_id(), *domain).String();
    // A QCU reported without a status is filed as null and not left out, so GetTrafficStatus can
    // tell it from a QCU that no agent reported, which is an error there.
    records[key] = entry.has_status() ? std::make_shared<const yorngrpc::TrafficQcuStatus>(entry.status()) : nullptr;
  }
  return {};
}

Error Wrapped(const std::string& prefix, const Error& err) { return Error::Wrap(prefix + StatusErrorText(err), err); }

}  // namespace

Result<void> BeginTraffic(const Context& ctx, Yorn& yorn, const fabric::Partition& partition) {
  // Traffic that will not stop is left to the configure below to refuse.
  (void)yorn.StopTraffic(ctx, partition);
  const std::vector<fabric::QcuID>& qcus = FirstSegmentQcus(partition);
  const int count = static_cast<int>(qcus.size());
  // Each QCU is given the segment's size and its own place in it: with four QCUs, the first call
  // gets count 4 and position 3. If one of these calls fails, no QCU is started.
  Result<void> configured = EachQcuLastFirst(yorn, qcus, [&](Agent& agent, int hw_id, int position) {
    return agent.ConfigureTraffic(ctx, hw_id, count, position);
  });
  if (!configured) return configured;
  return EachQcuLastFirst(yorn, qcus, [&](Agent& agent, int hw_id, int) { return agent.RunTraffic(ctx, hw_id); });
}

Result<fabric::TrafficStatus> GetTrafficStatus(const Context& ctx, Yorn& yorn, const fabric::Partition& partition) {
  std::map<std::string, TrafficRecord> records;
  for (const AgentID& id : partition.GetAgentIDs()) {
    if (Result<void> collected = CollectAgentRecords(ctx, yorn, partition, id, records); !collected) {
      return Fail(collected.error());
    }
  }
  fabric::TrafficStatus status;
  // The first segment sets the order of the result, and records of other QCUs are dropped. An
  // entry of the result may be null.
  for (const fabric::QcuID& qcu : FirstSegmentQcus(partition)) {
    const auto record = records.find(qcu.String());
    if (record == records.end()) return Fail(Error("traffic test not running: " + qcu.String()));
    status.qcus.push_back(record->second);
  }
  return status;
}

TrafficRunOutcome RunTraffic(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                             const TrafficRunTimings& timings) {
  if (Result<void> begun = BeginTraffic(ctx, yorn, partition); !begun) {
    return TrafficRunOutcome::Failure(Wrapped("begin: ", begun.error()));
  }
  TrafficRunOutcome outcome;
  for (int poll = 0; poll < kTrafficRunPolls; ++poll) {
    (void)Sleep(ctx, timings.poll_period);
    Result<fabric::TrafficStatus> status = GetTrafficStatus(ctx, yorn, partition);
    if (!status) {
      outcome = TrafficRunOutcome::Failure(Wrapped("unable to get traffic status: ", status.error()));
      break;
    }
    // Stored on each successful poll, so that a timeout still carries the last status read.
    outcome.status = std::move(*status);
    if (outcome.status.Completed()) {
      // A completed test still ends with an error if link errors were corrected: a count of 3
      // gives "corrected link errors: 3", while 0 leaves `err` unset. The status stays in the
      // outcome either way.
      if (const std::int64_t corrected = outcome.status.CorrectedErrorCount(); corrected >= 1) {
        outcome.err = Error(fmt::format("corrected link errors: {}", corrected));
      }
      break;
    }
    log.Debug("Waiting for TrafficTest", "timeout", poll);
    if (poll + 1 == kTrafficRunPolls) outcome.err = Error(fmt::format("timeout ({} seconds)", kTrafficRunPolls));
  }
  // Stopped on every way out; a stop that fails changes nothing of the
  // outcome.
  (void)yorn.StopTraffic(ctx, partition);
  return outcome;
}

}  // namespace qavo
