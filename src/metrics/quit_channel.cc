#include "metrics/quit_channel.h"

namespace qavo::metrics {

void QuitChannel::Send(bool value) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !offered_.has_value(); });
  offered_ = value;
  const std::uint64_t mine = ++offers_;
  changed_.notify_all();
  changed_.wait(lock, [this, mine] { return takes_ >= mine; });
}

std::optional<bool> QuitChannel::Receive(std::chrono::nanoseconds within) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, within, [this] { return offered_.has_value(); })) return std::nullopt;
  const bool value = *offered_;
  offered_.reset();
  ++takes_;
  changed_.notify_all();
  return value;
}

}  // namespace qavo::metrics
