/*
 * Finds or creates the agents' shared latency histogram, so that asking the same exporter again
 * yields the same series.
 */
#include "agent/agent_call_latency.h"

#include <string>
#include <vector>

namespace qavo {

std::shared_ptr<metrics::HistogramVec> RegisterAgentLatencyHistogram(metrics::Exporter& exporter,
                                                                     const Logger& logger) {
  const std::string name(kAgentLatencyHistogramName);
  const auto collectors = exporter.ListCollectors();
  if (const auto found = collectors.find(name); found != collectors.end()) {
    // A collector of another type fails the cast and falls through to the registration below,
    // which the exporter then refuses because the id is taken.
    if (auto histogram = std::dynamic_pointer_cast<metrics::HistogramVec>(found->second)) return histogram;
  }

  auto histogram = std::make_shared<metrics::HistogramVec>(
      metrics::MetricInfo{name,
                          "Communication latency between the QAVO server and YORN agents, measured in microseconds"},
      std::vector<double>{1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000, 2000000, 5000000,
                          10000000},
      std::vector<std::string>{"status", "agent", "endpoint"});
  // A refusal costs only the export: callers never get null and can record calls regardless.
  if (auto registered = exporter.RegisterNewCollector(name, histogram); !registered) {
    logger.Error("error_registering_metric", "what", registered.error().message());
  }
  return histogram;
}

}  // namespace qavo
