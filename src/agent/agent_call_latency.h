// The latency histogram of agent calls, `grpc_agent_latency_hist`: one per
// exporter, shared by every agent connection that reports to it, with the
// labels status ("success" or "error"), agent and endpoint, in
// microseconds, with buckets from 1 ms to 10 s.
//
// Thread-safety: AgentLatencyHistogram may be called from any thread; its
// look-up and registration run under one process-wide lock, so that
// connections dialled at once make and register one histogram.
#pragma once

#include <memory>
#include <string_view>

#include "app/logger.h"
#include "metrics/exporter.h"
#include "metrics/histogram_vec.h"

namespace qavo {

inline constexpr std::string_view kAgentLatencyHistogramName = "grpc_agent_latency_hist";

// The histogram listed in `exporter` under its name, or else a new one,
// registered there under its name. A failed registration is logged as
// "error_registering_metric"; the new histogram is returned all the same.
std::shared_ptr<metrics::HistogramVec> AgentLatencyHistogram(metrics::Exporter& exporter, const Logger& logger);

}  // namespace qavo
