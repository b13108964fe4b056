// The Prometheus text exposition format (version 0.0.4) of a set of metric
// families: for each family a HELP and a TYPE line, then one line per sample.
// Histograms expand into cumulative `_bucket` samples with an `le` label
// (written after the series' own labels, "+Inf" last), `_sum` and `_count`.
// Help texts escape backslash and line feed; label values also escape the
// double quote.
//
// Thread-safety: a pure function.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "metrics/metric_family.h"

namespace qavo::metrics {

// The HTTP content type of the text.
inline constexpr std::string_view kTextExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// The families are written in the order given; each family's points as they
// are, their labels in their order.
std::string TextExposition(std::span<const MetricFamily> families);

}  // namespace qavo::metrics
