// RoundRobinQueue holds items queued under keys (the access-key checks,
// under the peers that the TLS handshakes of their calls verified) and
// hands them out in turns over the keys: one item of each key that has
// any, in the order the keys first queued, and within a key its oldest
// first. However many items one key queues, an item of another key waits
// for at most one item of each key ahead of it.
//
// A key leaves the turns when its last item is taken; queued again, it
// joins at the end.
//
// Thread-safety: none; the owner guards it.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace qavo {

template <typename Item>
class RoundRobinQueue {
 public:
  void Push(std::string key, Item item) {
    auto [queue, added] = queues_.try_emplace(key);
    queue->second.push_back(std::move(item));
    if (added) turns_.push_back(std::move(key));
  }

  // The oldest item of the key whose turn it is; none when the queue is
  // empty. That key's next turn comes after every other key's.
  std::optional<Item> Pop() {
    if (turns_.empty()) return std::nullopt;
    std::string key = std::move(turns_.front());
    turns_.pop_front();
    const auto queue = queues_.find(key);
    Item item = std::move(queue->second.front());
    queue->second.pop_front();
    if (queue->second.empty()) {
      queues_.erase(queue);
    } else {
      turns_.push_back(std::move(key));
    }
    return item;
  }

 private:
  std::deque<std::string> turns_;                             // each key with items once, the next to serve first
  std::unordered_map<std::string, std::deque<Item>> queues_;  // never an empty one
};

}  // namespace qavo
