// The teardown sequence of a partition and the stop of its traffic.

#include <array>

#include "logging/log_value.h"
#include "yorn/fabric_core.h"
#include "yorn/partition_steps.h"

namespace qavo {

// Runs in two parts. Stopping traffic and services is best effort, with failures only logged; the
// result comes from TeardownAttached alone.
Result<void> FabricCore::TeardownPartition(const Context& ctx, const fabric::Partition& partition) {
  const LoggerPtr log = logger_->Child(std::array<LogValue, 2>{"operation", "teardown"});
  log->Info("starting...");
  // Traffic and services that will not stop are passed over: the reset
  // below ends them all the same.
  if (Result<void> stopped = StopTraffic(ctx, partition); !stopped)
    log->Error("stop_traffic failed", "why", stopped.error());
  if (Result<void> stopped = StopGwTraffic(ctx, partition); !stopped) {
    log->Error("stop_gwtraffic failed", "why", stopped.error());
  }
  if (Result<void> torn_down = partition_steps::TeardownService(*this, ctx, partition); !torn_down) {
    log->Error("teardown_service failed", "why", torn_down.error());
  }

  const QcusByAgent qcus = partition.GetQcusByAgent();
  // The result is kept so that detaching happens whether or not the steps succeeded, even after a
  // partial attach. A failure to detach is ignored and does not change what the caller gets.
  Result<void> done = TeardownAttached(ctx, *log, partition, qcus);
  (void)partition_steps::DetachFromQcus(*this, ctx, qcus);
  return done;
}

// Runs the steps that need the QCUs attached, in order: attach, staged reset, QCU teardown,
// gateway links off, soft reset of those links. The first failure is logged and returned and the
// later steps are skipped; it never detaches, which is left to TeardownPartition.
Result<void> FabricCore::TeardownAttached(const Context& ctx, const Logger& log, const fabric::Partition& partition,
                                          const QcusByAgent& qcus) {
  if (Result<void> attached = partition_steps::AttachToQcus(*this, ctx, qcus); !attached) {
    log.Error("attach_qcus failed", "why", attached.error());
    return attached;
  }
  if (Result<void> reset = StagedQCUReset(ctx, qcus); !reset) {
    log.Error("reset_qcus failed", "why", reset.error());
    return reset;
  }
  if (Result<void> torn_down = partition_steps::TeardownQcus(*this, ctx, qcus); !torn_down) {
    log.Error("teardown_qcus failed", "why", torn_down.error());
    return torn_down;
  }
  // The false asks for the links to be disabled; the same step serves both directions.
  if (Result<void> disabled = partition_steps::ConfigureQcuGwLinks(*this, ctx, false, partition); !disabled) {
    log.Error("teardown_gwlinks failed", "why", disabled.error());
    return disabled;
  }
  if (Result<void> soft_reset = partition_steps::SoftResetQcuGwLinks(*this, ctx, partition.GetAgentIDs());
      !soft_reset) {
    log.Error("softreset_gwlinks failed", "why", soft_reset.error());
    return soft_reset;
  }
  log.Info("success");
  return {};
}

Result<void> FabricCore::StopTraffic(const Context& ctx, const fabric::Partition& partition) {
  // Traffic runs on the first segment's QCUs only; a partition without
  // segments has none to stop.
  if (partition.qcu_link_segments.empty()) return {};
  // Stops at the first QCU whose agent is unknown or refuses, leaving the rest untouched: if the
  // second of four fails, the third and fourth are never asked. TeardownPartition logs that error
  // and carries on.
  for (const fabric::QcuID& qcu : partition.qcu_link_segments.front().qcus) {
    Result<AgentPtr> agent = GetAgentByID(qcu.AgentID());
    if (!agent) return Fail(agent.error());
    if (Result<void> stopped = (*agent)->StopTraffic(ctx, static_cast<int>(qcu.Qcu())); !stopped) return stopped;
  }
  return {};
}

}  // namespace qavo
