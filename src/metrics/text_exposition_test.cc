#include "metrics/text_exposition.h"

#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "metrics/counter.h"
#include "metrics/counter_vec.h"
#include "metrics/float_text.h"
#include "metrics/gauge.h"
#include "metrics/histogram_vec.h"
#include "metrics/registry.h"

namespace qavo::metrics {
namespace {

std::string Exposition(const Collector& collector) {
  const MetricFamily family = collector.Collect();
  return TextExposition({&family, 1});
}

TEST(TextExpositionTest, Counter) {
  Counter ticks({"exporter_ticks", "A tick counter that increases every time the exporter is accessed"});
  ticks.Inc();
  ticks.Add(2);
  EXPECT_EQ(Exposition(ticks),
            "# HELP exporter_ticks A tick counter that increases every time the exporter is accessed\n"
            "# TYPE exporter_ticks counter\n"
            "exporter_ticks 3\n");
}

TEST(TextExpositionTest, Gauge) {
  Gauge agents({"qavo_num_agents", "Number of agents currently managed by the QAVO server"});
  agents.Set(12);
  EXPECT_EQ(Exposition(agents),
            "# HELP qavo_num_agents Number of agents currently managed by the QAVO server\n"
            "# TYPE qavo_num_agents gauge\n"
            "qavo_num_agents 12\n");
}

TEST(TextExpositionTest, CounterVecSortsSeriesByLabelValues) {
  CounterVec resets({"qavo_partition_reset_count", "Number of times the partition was explicitly reset by a user."},
                    {"allocation_id", "partition_id"});
  resets.WithLabelValues({"b", "p1"}).Inc();
  resets.WithLabelValues({"a", "p2"}).Inc();
  resets.WithLabelValues({"a", "p10"}).Add(2);
  resets.WithLabelValues({"b", "p1"}).Inc();
  EXPECT_EQ(Exposition(resets),
            "# HELP qavo_partition_reset_count Number of times the partition was explicitly reset by a user.\n"
            "# TYPE qavo_partition_reset_count counter\n"
            "qavo_partition_reset_count{allocation_id=\"a\",partition_id=\"p10\"} 2\n"
            "qavo_partition_reset_count{allocation_id=\"a\",partition_id=\"p2\"} 1\n"
            "qavo_partition_reset_count{allocation_id=\"b\",partition_id=\"p1\"} 2\n");
}

TEST(TextExpositionTest, HistogramVecWritesCumulativeBucketsWithLeLast) {
  HistogramVec latency({"latency", "Latency in microseconds"}, {1000, 1e6, 1.5e7}, {"status", "agent"});
  auto& a1 = latency.WithLabelValues({"success", "a1"});
  a1.Observe(999);
  a1.Observe(1000);
  a1.Observe(2e6);
  a1.Observe(2e7);
  latency.WithLabelValues({"error", "a1"}).Observe(0.5);
  EXPECT_EQ(Exposition(latency),
            "# HELP latency Latency in microseconds\n"
            "# TYPE latency histogram\n"
            "latency_bucket{agent=\"a1\",status=\"error\",le=\"1000\"} 1\n"
            "latency_bucket{agent=\"a1\",status=\"error\",le=\"1e+06\"} 1\n"
            "latency_bucket{agent=\"a1\",status=\"error\",le=\"1.5e+07\"} 1\n"
            "latency_bucket{agent=\"a1\",status=\"error\",le=\"+Inf\"} 1\n"
            "latency_sum{agent=\"a1\",status=\"error\"} 0.5\n"
            "latency_count{agent=\"a1\",status=\"error\"} 1\n"
            "latency_bucket{agent=\"a1\",status=\"success\",le=\"1000\"} 2\n"
            "latency_bucket{agent=\"a1\",status=\"success\",le=\"1e+06\"} 2\n"
            "latency_bucket{agent=\"a1\",status=\"success\",le=\"1.5e+07\"} 3\n"
            "latency_bucket{agent=\"a1\",status=\"success\",le=\"+Inf\"} 4\n"
            "latency_sum{agent=\"a1\",status=\"success\"} 2.2001999e+07\n"
            "latency_count{agent=\"a1\",status=\"success\"} 4\n");
}

TEST(TextExpositionTest, EscapesHelpAndLabelValues) {
  CounterVec odd({"odd", "back\\slash, \"quote\" and\nnewline"}, {"value"});
  odd.WithLabelValues({"back\\slash, \"quote\" and\nnewline"}).Inc();
  EXPECT_EQ(Exposition(odd),
            "# HELP odd back\\\\slash, \"quote\" and\\nnewline\n"
            "# TYPE odd counter\n"
            "odd{value=\"back\\\\slash, \\\"quote\\\" and\\nnewline\"} 1\n");
}

TEST(TextExpositionTest, RegistryWritesFamiliesByNameAndLeavesOutVectorsWithoutSeries) {
  Registry registry;
  auto zeta = std::make_shared<Gauge>(MetricInfo{"zeta", "z"});
  auto alpha = std::make_shared<Counter>(MetricInfo{"alpha", "a"});
  auto unused = std::make_shared<CounterVec>(MetricInfo{"middle", "m"}, std::vector<std::string>{"link"});
  ASSERT_TRUE(registry.Register(zeta));
  ASSERT_TRUE(registry.Register(unused));
  ASSERT_TRUE(registry.Register(alpha));
  EXPECT_EQ(TextExposition(registry.Gather()),
            "# HELP alpha a\n# TYPE alpha counter\nalpha 0\n"
            "# HELP zeta z\n# TYPE zeta gauge\nzeta 0\n");
}

TEST(RegistryTest, RefusesASecondCollectorOfOneMetric) {
  Registry registry;
  auto first = std::make_shared<Counter>(MetricInfo{"dup", "first"});
  auto second = std::make_shared<Gauge>(MetricInfo{"dup", "second"});
  ASSERT_TRUE(registry.Register(first));
  const auto refused = registry.Register(second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "a collector of the metric dup is already registered");
  first->Inc();
  EXPECT_EQ(TextExposition(registry.Gather()), "# HELP dup first\n# TYPE dup counter\ndup 1\n");
}

TEST(RegistryTest, UnregistersOnlyTheCollectorItHolds) {
  Registry registry;
  auto held = std::make_shared<Counter>(MetricInfo{"dup", "held"});
  ASSERT_TRUE(registry.Register(held));
  held->Inc();
  // Another collector of the same metric is not the one registered.
  EXPECT_FALSE(registry.Unregister(std::make_shared<Gauge>(MetricInfo{"dup", "other"})));
  EXPECT_EQ(TextExposition(registry.Gather()), "# HELP dup held\n# TYPE dup counter\ndup 1\n");

  EXPECT_TRUE(registry.Unregister(held));
  EXPECT_TRUE(registry.Gather().empty());
  EXPECT_FALSE(registry.Unregister(held));
}

TEST(FloatTextTest, WritesNumbersAsPrometheusClientsDo) {
  const struct {
    double value;
    const char* text;
  } kCases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {100000, "100000"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {10000000, "1e+07"},
      {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FloatText(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace qavo::metrics
