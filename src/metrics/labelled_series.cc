/*
 * Prints the mismatch to stderr, then aborts; the precision bounds the name, as a string_view need
 * not be null-terminated.
 */
#include "metrics/labelled_series.h"

#include <cstdio>
#include <cstdlib>

namespace qavo::metrics {

void FailLabelCardinality(std::string_view metric, std::size_t given, std::size_t expected) {
  std::fprintf(stderr, "metric %.*s: %zu label values given for %zu label names\n", static_cast<int>(metric.size()),
               metric.data(), given, expected);
  std::abort();
}

}  // namespace qavo::metrics
