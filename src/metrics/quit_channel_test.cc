#include "metrics/quit_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace qavo::metrics {
namespace {

TEST(QuitChannelTest, ReceiveWithoutASenderGivesNothing) {
  QuitChannel quit;
  EXPECT_EQ(quit.Receive(std::chrono::milliseconds(1)), std::nullopt);
}

TEST(QuitChannelTest, EachSenderWaitsUntilItsOwnValueIsTaken) {
  QuitChannel quit;
  auto first = std::async(std::launch::async, [&] { quit.Send(true); });
  auto second = std::async(std::launch::async, [&] { quit.Send(false); });

  const std::optional<bool> one = quit.Receive(std::chrono::seconds(30));
  ASSERT_TRUE(one.has_value());
  // The other value is still waiting for its receiver.
  auto& waiting = *one ? second : first;
  auto& delivered = *one ? first : second;
  EXPECT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  EXPECT_EQ(quit.Receive(std::chrono::seconds(30)), std::optional<bool>(!*one));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(quit.Receive(std::chrono::milliseconds(1)), std::nullopt);
}

}  // namespace
}  // namespace qavo::metrics
