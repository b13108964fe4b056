// A QuitChannel carries an exporter's stop to the collectors that fetch
// their values in the background (AsyncMetricsCollector). It holds no
// value of its own: Send hands its value to one receiver and returns only
// once a receiver has taken it, so the exporter stops serving only after a
// collector has heard of the stop.
//
// Thread-safety: every method may be called from any thread; concurrent
// senders are served one after the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace qavo::metrics {

class QuitChannel {
 public:
  // Waits until a receiver has taken `value`, however long that is.
  void Send(bool value);

  // The value a sender hands over within `within`, or nothing when none
  // came: a collector fetches again after each empty wait.
  std::optional<bool> Receive(std::chrono::nanoseconds within);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // The value a sender offers, until a receiver takes it.
  std::optional<bool> offered_;
  // How many values were offered and taken so far: a sender waits until
  // its own has been taken.
  std::uint64_t offers_ = 0;
  std::uint64_t takes_ = 0;
};

using QuitChannelPtr = std::shared_ptr<QuitChannel>;

}  // namespace qavo::metrics
