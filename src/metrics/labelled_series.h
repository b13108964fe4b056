// LabelledSeries holds the series of a metric vector: one series per
// combination of label values, made the first time it is asked for.
//
// Finding an existing series takes only the shared side of a reader/writer
// lock, so concurrent updates of a vector do not wait for each other; the
// exclusive side is taken only to add a series. Series are never removed,
// and the reference Get returns stays valid for the lifetime of the object.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metrics/metric_family.h"

namespace qavo::metrics {

// Ends the process: a vector was asked for a series with the wrong number of
// label values, which is a programming error.
[[noreturn]] void FailLabelCardinality(std::string_view metric, std::size_t given, std::size_t expected);

template <typename Series>
class LabelledSeries {
 public:
  LabelledSeries(std::string metric_name, std::vector<std::string> label_names)
      : metric_name_(std::move(metric_name)), label_names_(std::move(label_names)), name_order_(label_names_.size()) {
    std::iota(name_order_.begin(), name_order_.end(), std::size_t{0});
    std::ranges::sort(name_order_, {}, [this](std::size_t i) -> const std::string& { return label_names_[i]; });
  }

  // The series for `values`, one per label name in the order the names were
  // given; made with `make()` on first use.
  template <typename Make>
  Series& Get(std::span<const std::string_view> values, Make&& make) {
    if (values.size() != label_names_.size()) {
      FailLabelCardinality(metric_name_, values.size(), label_names_.size());
    }
    {
      std::shared_lock lock(mu_);
      if (auto it = series_.find(values); it != series_.end()) return *it->second.series;
    }
    std::unique_lock lock(mu_);
    if (auto it = series_.find(values); it != series_.end()) return *it->second.series;
    std::vector<std::string> key(values.begin(), values.end());
    Entry entry{.labels = SortedLabels(key), .series = make()};
    return *series_.emplace(std::move(key), std::move(entry)).first->second.series;
  }

  // Calls `visit(labels, series)` for every series, with its label pairs
  // sorted by name. Series made meanwhile wait until the visit ends.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    std::shared_lock lock(mu_);
    for (const auto& [key, entry] : series_) visit(entry.labels, *entry.series);
  }

 private:
  struct Entry {
    std::vector<LabelPair> labels;
    std::unique_ptr<Series> series;
  };
  // Hash and equality over any range of texts, so that a span of views finds
  // a stored vector of strings without building one.
  struct KeyHash {
    using is_transparent = void;
    template <typename Range>
    std::size_t operator()(const Range& values) const {
      std::size_t hash = 0;
      for (const auto& value : values) {
        hash ^= std::hash<std::string_view>{}(value) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
      }
      return hash;
    }
  };
  struct KeyEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::ranges::equal(a, b, [](std::string_view x, std::string_view y) { return x == y; });
    }
  };

  std::vector<LabelPair> SortedLabels(const std::vector<std::string>& values) const {
    std::vector<LabelPair> labels;
    labels.reserve(values.size());
    for (std::size_t i : name_order_) labels.push_back({label_names_[i], values[i]});
    return labels;
  }

  const std::string metric_name_;
  const std::vector<std::string> label_names_;
  // Positions of the label names in ascending name order.
  std::vector<std::size_t> name_order_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::vector<std::string>, Entry, KeyHash, KeyEqual> series_;
};

}  // namespace qavo::metrics
