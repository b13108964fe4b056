#include "base/async/executor.h"

#include <algorithm>
#include <utility>

#include "base/os/thread_name.h"

namespace qavo {
namespace {

// The executor whose slot the calling thread's task holds; null on other
// threads and while the task waits in a BlockingRegion.
thread_local Executor* slot_holder = nullptr;

}  // namespace

Executor::Executor(std::size_t slots, std::string thread_name)
    : slots_(std::max<std::size_t>(slots, 1)), thread_name_(std::move(thread_name)) {}

Executor::~Executor() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_.notify_all();
  // Workers run what is queued, then each retires itself.
  all_retired_.wait(lock, [this] { return threads_.empty(); });
  JoinRetiredLocked();
}

void Executor::Submit(Task task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  Summon();
}

std::size_t Executor::ThreadCount() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

std::size_t Executor::PeakThreadCount() const {
  std::lock_guard lock(mu_);
  return peak_threads_;
}

void Executor::Summon() {
  const std::size_t summoned = notified_ + starting_;
  if (queue_.size() <= summoned || running_ + summoned >= slots_) return;
  if (idle_ > notified_) {
    ++notified_;
    work_.notify_one();
    return;
  }
  JoinRetiredLocked();
  ++starting_;
  std::thread thread([this] { Work(); });
  const std::thread::id id = thread.get_id();
  threads_.emplace(id, std::move(thread));
  peak_threads_ = std::max(peak_threads_, threads_.size());
}

void Executor::Work() {
  if (!thread_name_.empty()) NameCallingThread(thread_name_);
  std::unique_lock lock(mu_);
  --starting_;
  for (;;) {
    if (!queue_.empty() && running_ < slots_) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      // More work and a free slot: hand it on rather than leave it queued.
      Summon();
      lock.unlock();
      slot_holder = this;
      task();
      task = nullptr;  // its captures go before the slot is given back
      slot_holder = nullptr;
      lock.lock();
      --running_;
      continue;
    }
    // Threads beyond the slots were started for tasks that waited; once
    // those run again the extra threads end as they fall idle.
    if (stopping_ || threads_.size() - blocked_ > slots_) break;
    ++idle_;
    work_.wait(lock);
    --idle_;
    // A spurious wake-up may take another's notice; the notified thread
    // then finds the work taken or takes it all the same.
    if (notified_ > 0) --notified_;
  }
  Retire();
}

void Executor::Retire() {
  const auto self = threads_.find(std::this_thread::get_id());
  retired_.push_back(std::move(self->second));
  threads_.erase(self);
  if (threads_.empty()) all_retired_.notify_all();
}

void Executor::JoinRetiredLocked() {
  // A retired thread released the lock for good when it retired: it is
  // ending, and joining it here waits for nothing else.
  for (std::thread& thread : retired_) thread.join();
  retired_.clear();
}

void Executor::BeginBlocking() {
  std::lock_guard lock(mu_);
  --running_;
  ++blocked_;
  Summon();
}

void Executor::EndBlocking() {
  std::lock_guard lock(mu_);
  --blocked_;
  ++running_;
}

BlockingRegion::BlockingRegion() : executor_(slot_holder) {
  if (executor_ == nullptr) return;
  slot_holder = nullptr;
  executor_->BeginBlocking();
}

BlockingRegion::~BlockingRegion() {
  if (executor_ == nullptr) return;
  executor_->EndBlocking();
  slot_holder = executor_;
}

}  // namespace qavo
