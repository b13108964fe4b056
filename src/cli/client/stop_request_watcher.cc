/*
 * Turns SIGINT, SIGTERM and Trigger() into calls of `stop_` by sending one-byte events through a
 * pipe to a thread that blocks on reading it. The handler does little more than an atomic exchange
 * and a write, since few calls are allowed inside a signal handler. The constructor publishes the
 * write end before it installs the handlers; the destructor sends the dismissal, joins the thread
 * and only then restores the old handlers.
 */
#include "cli/client/stop_request_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qavo::cli {

namespace {

constexpr char kSignal = 's';
constexpr char kTrigger = 't';
constexpr char kDismiss = 'd';
constexpr int kSignals[] = {SIGINT, SIGTERM};

// Where the handler posts; -1 while no watcher lives.
std::atomic<int> signal_fd{-1};
// Whether a signal waits in the pipe for the watcher: the queue's one place.
std::atomic<bool> signal_queued{false};
struct sigaction previous_actions[std::size(kSignals)];

extern "C" void PostSignal(int) {
  // The handler may interrupt code that is about to read errno, which write() can change.
  const int saved_errno = errno;
  const int fd = signal_fd.load();
  if (fd >= 0 && !signal_queued.exchange(true)) {
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &kSignal, 1);
  }
  errno = saved_errno;
}

}  // namespace

StopRequestWatcher::StopRequestWatcher(std::function<void()> stop, StopRequests requests)
    : stop_(std::move(stop)), requests_(requests) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    read_end_ = UniqueFd(ends[0]);
    write_end_ = UniqueFd(ends[1]);
    ::fcntl(write_end_.get(), F_SETFL, O_NONBLOCK);
  }
  // An earlier watcher may have ended with a signal unread; a flag left true would make PostSignal
  // drop signals meant for this one.
  signal_queued.store(false);
  signal_fd.store(write_end_.get());
  struct sigaction action{};
  action.sa_handler = PostSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous_actions[i]);
  thread_ = std::thread([this] { Watch(); });
}

StopRequestWatcher::~StopRequestWatcher() {
  Post(kDismiss);
  thread_.join();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_actions[i], nullptr);
  signal_fd.store(-1);
}

void StopRequestWatcher::Trigger() { Post(kTrigger); }

void StopRequestWatcher::Post(char event) {
  if (write_end_.valid()) {
    [[maybe_unused]] const ssize_t ignored = ::write(write_end_.get(), &event, 1);
  }
}

void StopRequestWatcher::Watch() {
  if (!read_end_.valid()) return;
  while (true) {
    char event = kDismiss;
    ssize_t count;
    do {
      count = ::read(read_end_.get(), &event, 1);
    } while (count < 0 && errno == EINTR);
    if (count != 1 || event == kDismiss) return;
    // Cleared before `stop_` runs, so a signal that arrives meanwhile is queued, not dropped.
    if (event == kSignal) signal_queued.store(false);
    stop_();
    if (requests_ == StopRequests::kFirstOnly) return;
  }
}

}  // namespace qavo::cli
