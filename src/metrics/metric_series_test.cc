#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/counter_vec.h"
#include "metrics/histogram_series.h"
#include "metrics/histogram_vec.h"

namespace qavo::metrics {
namespace {

TEST(HistogramSeriesTest, ValueFallsIntoFirstBucketNotBelowIt) {
  const std::vector<double> bounds = {1000, 2000, 10000000};
  const struct {
    double value;
    std::vector<std::uint64_t> cumulative;  // per finite bound
  } kCases[] = {
      {999, {1, 1, 1}},  {1000, {1, 1, 1}}, {1999, {0, 1, 1}},
      {2000, {0, 1, 1}}, {2001, {0, 0, 1}}, {10500000, {0, 0, 0}},  // only the +Inf bucket
  };
  for (const auto& c : kCases) {
    HistogramSeries series(bounds);
    series.Observe(c.value);
    MetricPoint point;
    series.Snapshot(point);
    ASSERT_EQ(point.buckets.size(), bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      EXPECT_EQ(point.buckets[i].upper_bound, bounds[i]);
      EXPECT_EQ(point.buckets[i].cumulative_count, c.cumulative[i]) << c.value << " bucket " << bounds[i];
    }
    EXPECT_EQ(point.count, 1u);
    EXPECT_EQ(point.sum, c.value);
  }
}

TEST(LabelledSeriesTest, MakesEachSeriesOnceOnFirstUse) {
  CounterVec vec({"retries", "r"}, {"link"});
  EXPECT_TRUE(vec.Collect().points.empty());
  CounterSeries& l0 = vec.WithLabelValues({"L0"});
  EXPECT_EQ(&vec.WithLabelValues({"L0"}), &l0);
  EXPECT_NE(&vec.WithLabelValues({"L1"}), &l0);
  EXPECT_EQ(vec.Collect().points.size(), 2u);
}

TEST(LabelledSeriesTest, CountsEveryUpdateFromManyThreadsWhileScraped) {
  HistogramVec latency({"latency", "l"}, {10, 100}, {"status", "agent"});
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 5000;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&latency, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        latency.WithLabelValues({i % 2 == 0 ? "success" : "error", t % 2 == 0 ? "a1" : "a2"}).Observe(50);
      }
    });
  }
  std::jthread scraper([&latency](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (const MetricPoint& point : latency.Collect().points)
        ASSERT_EQ(point.buckets.back().cumulative_count, point.count);
    }
  });
  threads.clear();
  scraper.request_stop();
  scraper.join();

  const MetricFamily family = latency.Collect();
  ASSERT_EQ(family.points.size(), 4u);
  for (const MetricPoint& point : family.points) {
    EXPECT_EQ(point.count, kThreads / 2 * kCallsPerThread / 2);
    EXPECT_EQ(point.sum, 50.0 * static_cast<double>(point.count));
  }
}

TEST(LabelledSeriesDeathTest, WrongNumberOfLabelValuesEndsTheProcess) {
  CounterVec vec({"retries", "r"}, {"link"});
  EXPECT_DEATH(vec.WithLabelValues({"L0", "extra"}), "metric retries: 2 label values given for 1 label names");
}

}  // namespace
}  // namespace qavo::metrics
