// The private fabric core objects of cluster test runs as the server makes
// them: a FabricCore whose agents are reached over gRPC, with their own
// connections, on the executor and call queue that the server's start-up
// made for every fabric core of the process. When metrics are on, each
// run's agent calls are timed in the process's agent-call latency
// histogram, which the run makes sure is registered with the exporter, as
// every connection of the process does.
//
// Thread-safety: the factory may be called from any thread.
#pragma once

#include "agent/call_queue.h"
#include "base/async/executor.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "metrics/exporter.h"

namespace qavo {

// `exporter` is null when the process exports no metrics. `executor` and
// `calls` must outlive every fabric core the factory makes.
PrivateYornFactory GrpcPrivateYornFactory(metrics::ExporterPtr exporter, Executor& executor, CallQueue& calls);

}  // namespace qavo
