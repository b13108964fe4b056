// RemainingLinks gathers the QCU-links that the tasks of one phase of a
// training round keep for later: each task appends its link, the loop reads
// the list once every task of the phase has finished.
//
// Thread-safety: Add may be called from any number of tasks at once; Take
// is for the loop, after the phase.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "fabric/links/qcu_link.h"

namespace qavo::fabric {

class RemainingLinks {
 public:
  void Add(QcuLinkConnection link) {
    std::lock_guard lock(mu_);
    links_.push_back(std::move(link));
  }

  // The links in the order they were added; the list is empty afterwards.
  std::vector<QcuLinkConnection> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(links_, {});
  }

 private:
  std::mutex mu_;
  std::vector<QcuLinkConnection> links_;  // guarded by mu_
};

}  // namespace qavo::fabric
