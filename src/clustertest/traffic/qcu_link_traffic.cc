#include "clustertest/traffic/qcu_link_traffic.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/in_turn.h"
#include "base/error/status_error.h"
#include "yorn.pb.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/partition/traffic_stops.h"

namespace qavo {
namespace {

using TrafficRecord = std::shared_ptr<const yorngrpc::TrafficQcuStatus>;
using TrafficRecords = std::map<std::string, TrafficRecord>;

const std::vector<fabric::QcuID>& FirstSegmentQcus(const fabric::Partition& partition) {
  static const std::vector<fabric::QcuID> kNone;
  return partition.qcu_link_segments.empty() ? kNone : partition.qcu_link_segments.front().qcus;
}

// One step per QCU of the first segment, the last position first, each
// started by `start(agent, hw id, position, done)` on the QCU's agent.
template <typename Start>
std::vector<AsyncStep> EachQcuLastFirst(const Yorn& yorn, const std::vector<fabric::QcuID>& qcus, Start start) {
  std::vector<AsyncStep> steps;
  for (int position = static_cast<int>(qcus.size()) - 1; position >= 0; --position) {
    const fabric::QcuID& qcu = qcus[position];
    steps.push_back(
        [&yorn, start, id = qcu.AgentID(), hw_id = static_cast<int>(qcu.Qcu()), position](Completion<void> done) {
          StartOnAgent(yorn, id, std::move(done),
                       [&](Agent& agent, Completion<void> end) { start(agent, hw_id, position, std::move(end)); });
        });
  }
  return steps;
}

// The domain of the agent's first QCU in the partition.
Result<fabric::QcuLinkDomainID> DomainOfAgent(const fabric::Partition& partition, const AgentID& id) {
  const std::vector<fabric::QcuID> qcus = partition.GetQcus();
  const auto first = std::ranges::find_if(qcus, [&](const fabric::QcuID& qcu) { return qcu.AgentID() == id; });
  if (first == qcus.end()) return Fail(Error(id.String() + ": Could not determine qld id from partition"));
  return first->QcuLinkDomainID();
}

// Files the agent's traffic records under their QCU keys; a later record
// of the same QCU replaces an earlier one.
void FileRecords(const yorngrpc::TrafficStatusReply& reply, const AgentDetails& details, fabric::QcuLinkDomainID domain,
                 TrafficRecords& records) {
  for (const yorngrpc::TrafficStatusReply::Qcu& entry : reply.qcus()) {
    const std::string key = fabric::QcuID(details, entry.qcu_hw_id(), domain).String();
    records[key] = entry.has_status() ? std::make_shared<const yorngrpc::TrafficQcuStatus>(entry.status()) : nullptr;
  }
}

// Asks the agent for its traffic records and files them in `records`.
AsyncStep CollectAgentRecords(const Context& ctx, const Yorn& yorn, const fabric::Partition& partition,
                              const AgentID& id, std::shared_ptr<TrafficRecords> records) {
  return [ctx, &yorn, id, domain = DomainOfAgent(partition, id), records](Completion<void> collected) {
    StartOnAgent(yorn, id, std::move(collected), [&](Agent& agent, Completion<void> end) {
      CheckedAgentDetails details = agent.Details();
      if (!details.check) return end(Fail(details.check.error()));
      if (!domain) return end(Fail(domain.error()));
      agent.AsyncGetTrafficStatus(ctx, [records, agent_details = std::move(details.details), qld = *domain,
                                        end = std::move(end)](Result<yorngrpc::TrafficStatusReply> reply) {
        if (!reply) return end(Fail(reply.error()));
        FileRecords(*reply, agent_details, qld, *records);
        end({});
      });
    });
  };
}

Error Wrapped(const std::string& prefix, const Error& err) { return Error::Wrap(prefix + StatusErrorText(err), err); }

// One run: begin, then a pause and a status read until the traffic has
// completed or the polls are used up, then the stop. Each step is started
// by the completion of the one before, so its state needs no lock; every
// pending step holds the run.
class QcuLinkTrafficRun : public std::enable_shared_from_this<QcuLinkTrafficRun> {
 public:
  QcuLinkTrafficRun(Context ctx, const Logger& log, Yorn& yorn, fabric::Partition partition, TrafficRunTimings timings,
                    std::function<void(TrafficRunOutcome)> done)
      : ctx_(std::move(ctx)),
        log_(log),
        yorn_(yorn),
        partition_(std::move(partition)),
        timings_(timings),
        done_(std::move(done)) {}

  void Begin() {
    StartBeginTraffic(ctx_, yorn_, partition_, [self = shared_from_this()](Result<void> begun) {
      if (!begun) return self->End(TrafficRunOutcome::Failure(Wrapped("begin: ", begun.error())));
      self->Pause();
    });
  }

 private:
  // The pause before a status read, timed by the partition's first agent.
  // A context that ends cuts it short; the read then fails with the
  // context's error, as any call under it. Without an agent to time it
  // there is nothing to wait for.
  void Pause() {
    const AgentIDs ids = partition_.GetAgentIDs();
    Completion<void> paused = [self = shared_from_this()](Result<void>) { self->Poll(); };
    if (ids.empty()) return paused({});
    StartOnAgent(yorn_, ids.front(), std::move(paused), [this](Agent& agent, Completion<void> end) {
      agent.AsyncPause(ctx_, timings_.poll_period, std::move(end));
    });
  }

  void Poll() {
    StartGetTrafficStatus(ctx_, yorn_, partition_, [self = shared_from_this()](Result<fabric::TrafficStatus> status) {
      self->Read(std::move(status));
    });
  }

  void Read(Result<fabric::TrafficStatus> status) {
    if (!status) {
      outcome_ = TrafficRunOutcome::Failure(Wrapped("unable to get traffic status: ", status.error()));
      return Stop();
    }
    outcome_.status = std::move(*status);
    if (outcome_.status.Completed()) {
      if (const std::int64_t corrected = outcome_.status.CorrectedErrorCount(); corrected >= 1) {
        outcome_.err = Error(fmt::format("corrected link errors: {}", corrected));
      }
      return Stop();
    }
    log_.Debug("Waiting for TrafficTest", "timeout", polls_);
    if (++polls_ == kTrafficRunPolls) {
      outcome_.err = Error(fmt::format("timeout ({} seconds)", kTrafficRunPolls));
      return Stop();
    }
    Pause();
  }

  // Stopped on every way out after a begin; a stop that fails changes
  // nothing of the outcome.
  void Stop() {
    StartStopTraffic(ctx_, yorn_, partition_,
                     [self = shared_from_this()](Result<void>) { self->End(std::move(self->outcome_)); });
  }

  void End(TrafficRunOutcome outcome) {
    std::function<void(TrafficRunOutcome)> done = std::move(done_);
    done(std::move(outcome));
  }

  const Context ctx_;
  const Logger& log_;
  Yorn& yorn_;
  const fabric::Partition partition_;
  const TrafficRunTimings timings_;
  std::function<void(TrafficRunOutcome)> done_;
  TrafficRunOutcome outcome_;
  int polls_ = 0;  // the status reads that found the traffic running
};

}  // namespace

void StartBeginTraffic(const Context& ctx, Yorn& yorn, const fabric::Partition& partition, Completion<void> done) {
  const std::vector<fabric::QcuID>& qcus = FirstSegmentQcus(partition);
  const int count = static_cast<int>(qcus.size());
  std::vector<AsyncStep> steps;
  // Traffic that will not stop is left to the configure below to refuse.
  steps.push_back([ctx, &yorn, partition](Completion<void> stopped) {
    StartStopTraffic(ctx, yorn, partition, [stopped = std::move(stopped)](Result<void>) { stopped({}); });
  });
  std::ranges::move(EachQcuLastFirst(yorn, qcus,
                                     [ctx, count](Agent& agent, int hw_id, int position, Completion<void> end) {
                                       agent.AsyncConfigureTraffic(ctx, hw_id, count, position, std::move(end));
                                     }),
                    std::back_inserter(steps));
  std::ranges::move(EachQcuLastFirst(yorn, qcus,
                                     [ctx](Agent& agent, int hw_id, int, Completion<void> end) {
                                       agent.AsyncRunTraffic(ctx, hw_id, std::move(end));
                                     }),
                    std::back_inserter(steps));
  InTurn(std::move(steps), std::move(done));
}

Result<void> BeginTraffic(const Context& ctx, Yorn& yorn, const fabric::Partition& partition) {
  return Await<void>([&](Completion<void> done) { StartBeginTraffic(ctx, yorn, partition, std::move(done)); });
}

void StartGetTrafficStatus(const Context& ctx, Yorn& yorn, const fabric::Partition& partition,
                           Completion<fabric::TrafficStatus> done) {
  auto records = std::make_shared<TrafficRecords>();
  std::vector<AsyncStep> steps;
  for (const AgentID& id : partition.GetAgentIDs()) {
    steps.push_back(CollectAgentRecords(ctx, yorn, partition, id, records));
  }
  InTurn(std::move(steps),
         [records, qcus = FirstSegmentQcus(partition), done = std::move(done)](Result<void> collected) {
           if (!collected) return done(Fail(collected.error()));
           fabric::TrafficStatus status;
           for (const fabric::QcuID& qcu : qcus) {
             const auto record = records->find(qcu.String());
             if (record == records->end()) return done(Fail(Error("traffic test not running: " + qcu.String())));
             status.qcus.push_back(record->second);
           }
           done(std::move(status));
         });
}

Result<fabric::TrafficStatus> GetTrafficStatus(const Context& ctx, Yorn& yorn, const fabric::Partition& partition) {
  return Await<fabric::TrafficStatus>(
      [&](Completion<fabric::TrafficStatus> done) { StartGetTrafficStatus(ctx, yorn, partition, std::move(done)); });
}

void StartRunTraffic(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                     const TrafficRunTimings& timings, std::function<void(TrafficRunOutcome)> done) {
  std::make_shared<QcuLinkTrafficRun>(ctx, log, yorn, partition, timings, std::move(done))->Begin();
}

TrafficRunOutcome RunTraffic(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                             const TrafficRunTimings& timings) {
  return *Await<TrafficRunOutcome>([&](Completion<TrafficRunOutcome> done) {
    StartRunTraffic(ctx, log, yorn, partition, timings,
                    [done = std::move(done)](TrafficRunOutcome outcome) { done(std::move(outcome)); });
  });
}

}  // namespace qavo
