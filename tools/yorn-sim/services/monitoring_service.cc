/*
 * Reports how long the simulated agent has been up, as one metric tagged with the machine's id;
 * the handler reads no machine state and so takes no lock.
 */
#include "yorn-sim/services/monitoring_service.h"

#include <chrono>

namespace qavo::yornsim {

grpc::ServerUnaryReactor* MonitoringServiceImpl::GetMetrics(grpc::CallbackServerContext*,
                                                            const yorngrpc::GetMetricsRequest* request,
                                                            yorngrpc::GetMetricsReply* reply) {
  return Serve("MonitoringService/GetMetrics", request, reply, [this](const auto&, auto& out) {
    auto uptime = std::chrono::steady_clock::now() - model().started();
    yorngrpc::Metric* metric = out.add_metrics();
    metric->set_name("agent_uptime_seconds");
    (*metric->mutable_tags())["agent"] = machine_id();
    // Seconds as a double keep the fraction: 1500 ms gives 1.5.
    metric->set_value(std::chrono::duration<double>(uptime).count());
    return grpc::Status::OK;
  });
}

}  // namespace qavo::yornsim
