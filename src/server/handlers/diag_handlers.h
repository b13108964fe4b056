// DiagHandlers serves the diagnostics service's methods over partitions,
// single QCUs and the agents' live state: QCU-link traffic on a partition
// (traffic_handlers.cc), attaching and detaching single QCUs, the agents'
// QCU, gateway and network status, and their OSFP cabling
// (diag_handlers.cc). They add nothing to what the agents report: they
// call the fabric core and copy its answers into the replies. (The QCU
// attributes are with the attribute listings, DiscoveryAttributeHandlers.)
//
// The store and the fabric core are the caller's and must outlive the
// handlers.
//
// Thread-safety: none of its own; the service lock runs its methods one at
// a time.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "clustertest/traffic/qcu_link_traffic.h"
#include "logging/logger.h"
#include "rpc/diag_service_server.h"
#include "server/pipeline/call_logger.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

class DiagHandlers {
 public:
  // `log` is the server's own logger; `traffic_timings` are the status
  // polls of the traffic runs.
  DiagHandlers(Storage& storage, Yorn& yorn, TrafficRunTimings traffic_timings, LoggerPtr log);

  Result<yorngrpc::DiagRunTrafficReply> RunTraffic(const Context& ctx, const yorngrpc::DiagRunTrafficRequest& request);
  Result<yorngrpc::DiagBeginTrafficReply> BeginTraffic(const Context& ctx,
                                                       const yorngrpc::DiagBeginTrafficRequest& request);
  Result<yorngrpc::DiagGetTrafficStatusReply> GetTrafficStatus(const Context& ctx,
                                                               const yorngrpc::DiagGetTrafficStatusRequest& request);
  Result<yorngrpc::DiagStopTrafficReply> StopTraffic(const Context& ctx,
                                                     const yorngrpc::DiagStopTrafficRequest& request);
  Result<yorngrpc::DiagAttachQcuReply> AttachQcu(const Context& ctx, const yorngrpc::DiagAttachQcuRequest& request);
  Result<yorngrpc::DiagDetachQcuReply> DetachQcu(const Context& ctx, const yorngrpc::DiagDetachQcuRequest& request);
  Result<yorngrpc::DiagGetQcuStatusReply> GetQcuStatus(const Context& ctx,
                                                       const yorngrpc::DiagGetQcuStatusRequest& request);
  Result<yorngrpc::DiagGetGatewayStatusReply> GetGatewayStatus(const Context& ctx,
                                                               const yorngrpc::DiagGetGatewayStatusRequest& request);
  Result<yorngrpc::DiagGetNetInterfaceStatusReply> GetNetInterfaceStatus(
      const Context& ctx, const yorngrpc::DiagGetNetInterfaceStatusRequest& request);
  Result<yorngrpc::DiagGetAgentsOSFPGraphReply> GetAgentsOSFPGraph(
      const Context& ctx, const yorngrpc::DiagGetAgentsOSFPGraphRequest& request);
  Result<yorngrpc::DiagGetAgentsOSFPDataReply> GetAgentsOSFPData(const Context& ctx,
                                                                 const yorngrpc::DiagGetAgentsOSFPDataRequest& request);
  Result<yorngrpc::DiagGetAgentsOSFPJSONReply> GetAgentsOSFPJSON(const Context& ctx,
                                                                 const yorngrpc::DiagGetAgentsOSFPJSONRequest& request);

 private:
  const Logger& logger(const Context& ctx) const { return CallLoggerOr(ctx, *log_); }

  Storage& storage_;
  Yorn& yorn_;
  const TrafficRunTimings traffic_timings_;
  const LoggerPtr log_;
};

}  // namespace qavo
