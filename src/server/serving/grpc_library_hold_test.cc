// The end of gRPC at the end of a run, after a write that found its socket
// full: gRPC polls for such a write on a thread of its own, and once the
// run's own pollers are gone, that thread would hold gRPC's shutdown until
// its wait ends.
#include "server/serving/grpc_library_hold.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/os/unique_fd.h"
#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using std::chrono::seconds;

// A completion queue that two threads poll until it goes. gRPC passes its
// poll from one waiting thread of a queue to the next, so while they run
// no other thread of gRPC's gets it; the last to leave hands it on.
class PolledQueue {
 public:
  PolledQueue() {
    for (std::jthread& thread : threads_) thread = std::jthread([this] { Poll(); });
  }
  PolledQueue(const PolledQueue&) = delete;
  PolledQueue& operator=(const PolledQueue&) = delete;
  ~PolledQueue() {
    queue_.Shutdown();
    for (std::jthread& thread : threads_) thread.join();
  }

  grpc::CompletionQueue& queue() { return queue_; }
  // Whether a tag has come back.
  bool ended() const { return ended_.load(); }

 private:
  void Poll() {
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) ended_.store(true);
  }

  grpc::CompletionQueue queue_;
  std::atomic<bool> ended_{false};
  std::array<std::jthread, 4> threads_;
};

// How many bytes wait to be read at `fd`.
int Unread(int fd) {
  int unread = 0;
  return ::ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
}

TEST(GrpcLibraryHoldTest, EndsGrpcPromptlyAfterAWriteThatFoundItsSocketFull) {
  ASSERT_FALSE(grpc_is_initialized()) << "something else of this test holds gRPC";
  std::optional<GrpcLibraryHold> hold(std::in_place);
  {
    PolledQueue polled;
    std::array<int, 2> ends{-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
    UniqueFd peer(ends[1]);
    // A send buffer far smaller than the request, and a peer that never
    // reads: the request's write waits for the socket.
    constexpr int kSendBuffer = 4096;
    ASSERT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer), 0);
    const std::shared_ptr<grpc::Channel> channel = grpc::CreateInsecureChannelFromFd("peer", ends[0]);
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    grpc::Slice payload(std::string(64 * 1024, 'q'));
    const grpc::ByteBuffer request(&payload, 1);
    grpc::ByteBuffer reply;
    grpc::Status status;
    const auto call = stub.PrepareUnaryCall(&context, "/qavo.Test/Fill", request, &polled.queue());
    call->StartCall();
    call->Finish(&reply, &status, &status);
    // The request reaches the peer, and the rest of it waits for the socket.
    ASSERT_TRUE(test::WaitUntil([&] { return Unread(peer.get()) > 0; }, seconds(30)));

    // The peer goes, failing the write and the call; then the channel goes,
    // and the queue's threads last, leaving gRPC's poll for the write alone.
    ASSERT_EQ(peer.Close(), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return polled.ended(); }, seconds(30)));
  }

  const auto released = std::chrono::steady_clock::now();
  hold.reset();
  const auto took = std::chrono::steady_clock::now() - released;
  EXPECT_FALSE(grpc_is_initialized());
  // The wait for the write lasts up to 10 s: well before that.
  EXPECT_LT(took, seconds(5)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
}  // namespace qavo
