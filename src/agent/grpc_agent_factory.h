// The factory of real agent connections: each endpoint becomes a GrpcAgent
// whose calls are made on `calls`, which must outlive the agents, logged
// through `logger` and timed in `latency`, the process's agent-call latency
// histogram (null when the process exports no metrics).
//
// Thread-safety: the factory may be called from any thread.
#pragma once

#include <memory>

#include "agent/agent_factory.h"
#include "logging/logger.h"

namespace qavo {

namespace metrics {
class HistogramVec;
}  // namespace metrics

class CallQueue;

AgentFactory GrpcAgentFactory(LoggerPtr logger, std::shared_ptr<metrics::HistogramVec> latency, CallQueue& calls);

}  // namespace qavo
