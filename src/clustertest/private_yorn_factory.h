// The private fabric core objects of cluster test runs as the server makes
// them: a FabricCore whose agents are reached over gRPC, on a call queue
// and with an executor of the factory's own, which all its runs share.
//
// Thread-safety: the factory may be called from any thread.
#pragma once

#include "clustertest/test_cluster_controller_impl.h"
#include "metrics/exporter.h"

namespace qavo {

// `exporter` is null when the process exports no metrics.
PrivateYornFactory GrpcPrivateYornFactory(metrics::ExporterPtr exporter);

}  // namespace qavo
