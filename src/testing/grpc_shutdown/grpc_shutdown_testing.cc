// Linked into a test binary whose tests open TLS channels: after the last
// test, the program waits for gRPC to finish shutting down, so that no
// thread of gRPC's is left to end after OpenSSL's exit handler.
//
// gRPC shuts down when its last object goes, and a channel's connection
// outlives the channel. When the connection goes last, it goes on a thread
// of gRPC's, which hands the shutdown, with the join of gRPC's executor and
// timer threads, to a detached thread: the program may be exiting while they
// still run. Those threads do TLS handshakes and read and write TLS records,
// so each keeps OpenSSL state of its own (an error queue, random
// generators) that OpenSSL frees as the thread ends; but its exit handler
// stops that for every thread but the one that runs it. The state of a
// thread that ends after the handler is left to LeakSanitizer's check at
// exit, as leaks whose stacks end in libcrypto (a thread's error queue is
// "Direct leak of 904 byte(s) ... CRYPTO_zalloc").
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include <chrono>

#include "testing/process/wait_until_testing.h"

namespace qavo::test {
namespace {

class GrpcShutdownWait final : public ::testing::Environment {
 public:
  // Runs before main returns, and so before the exit handlers.
  void TearDown() override {
    // grpc_is_initialized waits for a shutdown under way: once it says no,
    // gRPC's executor and timer threads have been joined.
    EXPECT_TRUE(WaitUntil([] { return grpc_is_initialized() == 0; }, std::chrono::minutes(1)))
        << "gRPC was still initialised a minute after the last test: a gRPC object outlived its test";
  }
};

// GoogleTest owns the environment and tears it down after the last test.
[[maybe_unused]] ::testing::Environment* const grpc_shutdown_wait =
    ::testing::AddGlobalTestEnvironment(new GrpcShutdownWait);

}  // namespace
}  // namespace qavo::test
