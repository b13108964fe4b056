/*
 * Runs real listeners on the loopback address and checks binding, serving and stopping over actual
 * connections. The fixture's two promises fix the order of events in the stop tests: one tells
 * that the slow handler has begun, the other lets it answer. A stop can thus be started while a
 * request is known to be in progress.
 */
#include "http/http_listener.h"

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

namespace qavo {
namespace {

// A server whose one route, /slow, answers once the test releases it.
class HttpListenerTest : public ::testing::Test {
 protected:
  // Port 0 by default, so tests do not compete for a fixed port; callers read the real one from
  // port(). A failed bind is recorded and returns null, which callers must check before use.
  std::unique_ptr<HttpListener> Listen(HttpListenerTimings timings = {}, std::string address = "127.0.0.1:0") {
    auto server = std::make_unique<httplib::Server>();
    server->Get("/fast", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("fast", "text/plain");
    });
    server->Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      // A promise can be set only once, so a test may request /slow a single time.
      entered_.set_value();
      released_.wait();
      response.set_content("slow", "text/plain");
    });
    auto listener = HttpListener::Bind(address, std::move(server), timings);
    EXPECT_TRUE(listener) << listener.error().message();
    if (!listener) return nullptr;
    (*listener)->Serve();
    return std::move(*listener);
  }

  // A GET of `path` that the test collects later, and the point where the
  // slow route holds it.
  std::future<httplib::Result> SlowGet(int port) {
    // Get blocks until the handler is released, hence the separate thread. The future of
    // std::async also waits in its destructor, so the test must release the handler before
    // dropping it.
    auto get = std::async(std::launch::async, [port] { return httplib::Client("127.0.0.1", port).Get("/slow"); });
    entered_.get_future().wait();
    return get;
  }

  std::promise<void> entered_;
  std::promise<void> release_;
  // Initialised from release_, which must therefore stay declared above it.
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(HttpListenerTest, ServesOnTheChosenFreePort) {
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  ASSERT_GT(listener->port(), 0);
  const auto response = httplib::Client("127.0.0.1", listener->port()).Get("/fast");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "fast");
  EXPECT_TRUE(listener->Stop());
  EXPECT_FALSE(httplib::Client("127.0.0.1", listener->port()).Get("/fast"));
}

TEST_F(HttpListenerTest, APortInUseFailsTheBind) {
  auto first = Listen();
  ASSERT_NE(first, nullptr);
  const std::string address = "127.0.0.1:" + std::to_string(first->port());
  // The second server never calls Serve: the conflict has to show in Bind itself.
  const auto second = HttpListener::Bind(address, std::make_unique<httplib::Server>());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "listen tcp " + address + ": Address already in use");
}

TEST_F(HttpListenerTest, AddressesThatCannotBeBoundFailTheBind) {
  const struct {
    const char* address;
    const char* error;
  } kCases[] = {
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"127.0.0.1:65536", "listen tcp: address 127.0.0.1:65536: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address 127.0.0.1:-1: invalid port"},
      // An address of no interface of this host (TEST-NET-1).
      {"192.0.2.1:0", "listen tcp 192.0.2.1:0: Cannot assign requested address"},
  };
  // The first three addresses fail while being parsed, before a socket is bound; the last gets as
  // far as the bind and carries the system's error text.
  for (const auto& c : kCases) {
    const auto listener = HttpListener::Bind(c.address, std::make_unique<httplib::Server>());
    ASSERT_FALSE(listener) << c.address;
    EXPECT_EQ(listener.error().message(), c.error);
  }
}

TEST_F(HttpListenerTest, StopLetsARequestInProgressFinish) {
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  auto get = SlowGet(listener->port());
  auto stopped = std::async(std::launch::async, [&] { return listener->Stop(); });
  // Still waiting after 50 ms, well within the default limit of 5 s, shows that the held request
  // is what keeps Stop from returning.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release_.set_value();
  const auto response = get.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "slow");
  EXPECT_TRUE(stopped.get());
}

TEST_F(HttpListenerTest, StopGivesUpAfterItsLimitAndTheDestructorWaits) {
  auto listener = Listen({.shutdown_limit = std::chrono::milliseconds(50)});
  ASSERT_NE(listener, nullptr);
  auto get = SlowGet(listener->port());
  const auto stopped = listener->Stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "context deadline exceeded");
  // Must come before the reset: the destructor joins the serving thread, which cannot end while
  // the handler is held.
  release_.set_value();
  listener.reset();
  EXPECT_TRUE(get.get());
}

TEST_F(HttpListenerTest, AnIdleKeepAliveConnectionDoesNotHoldTheStop) {
  // Only the stop limit is raised; keep_alive stays at 1 s, so the idle connection expires long
  // before the 30 s are over.
  auto listener = Listen({.shutdown_limit = std::chrono::seconds(30)});
  ASSERT_NE(listener, nullptr);
  httplib::Client client("127.0.0.1", listener->port());
  client.set_keep_alive(true);
  ASSERT_TRUE(client.Get("/fast"));
  EXPECT_TRUE(listener->Stop());
}

}  // namespace
}  // namespace qavo
