// An AsyncMetricsCollector is a collector that fetches its values in the
// background: it runs its fetch functions every given number of seconds
// and stops when the exporter's quit channel (quit_channel.h) delivers the
// stop. An exporter made without a quit channel could never stop one, so it
// refuses to register it. The system itself has no collector of this kind;
// the kind is declared for those that fetch each value as a Metric
// (metric.h).
//
// Thread-safety: as Collector.
#pragma once

#include "metrics/collector.h"
#include "metrics/metric.h"

namespace qavo::metrics {

class AsyncMetricsCollector : public Collector {};

}  // namespace qavo::metrics
