// The latency histogram of agent calls, `grpc_agent_latency_hist`: one per
// process, made by the start-up and passed to every agent connection, with
// the labels status ("success" or "error"), agent and endpoint, in
// microseconds, with buckets from 1 ms to 10 s.
//
// Thread-safety: call RegisterAgentLatencyHistogram once, at start-up,
// before any connection is dialled; the histogram it returns may be used
// from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "logging/logger.h"
#include "metrics/exporter.h"
#include "metrics/histogram_vec.h"

namespace qavo {

inline constexpr std::string_view kAgentLatencyHistogramName = "grpc_agent_latency_hist";

// The histogram listed in `exporter` under its name, or else a new one,
// registered there under its name. A failed registration is logged as
// "error_registering_metric"; the new histogram is returned all the same.
std::shared_ptr<metrics::HistogramVec> RegisterAgentLatencyHistogram(metrics::Exporter& exporter, const Logger& logger);

}  // namespace qavo
