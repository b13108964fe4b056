/*
 * Drives chains of small lambda steps and compares the notes they leave with the expected order,
 * contexts and outcome. NotingStep writes into a vector owned by the test, and RunChain starts a
 * chain from the background context and captures what it completes with. Steps that complete at
 * once go through RunChain; the parked step is wired up by hand because its call ends after the
 * chain has returned.
 */
#include "rpc/unary_interceptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "version.pb.h"

namespace qavo {
namespace {

const ContextKey<std::string> kStepKey("step");

// A step that notes its name and the value it finds, then passes on a
// context carrying its own name.
UnaryInterceptor NotingStep(std::string name, std::vector<std::string>& notes) {
  // The name is copied into the step but the notes are held by reference, so the vector must
  // outlive the chain.
  return [name, &notes](const Context& ctx, const google::protobuf::Message&, const CallInfo& info, UnaryNext next,
                        UnaryDone done) {
    // The pointer is null when no earlier step set the key, as for the first step of a chain; the
    // note then says "nobody".
    const std::string* before = ctx.Value(kStepKey);
    notes.push_back(name + " in " + std::string(info.method) + " after " + (before ? *before : "nobody"));
    next(ctx.WithValue(kStepKey, name), std::move(done));
  };
}

// Runs `chain` to its end with `operation` and returns how it completed.
std::optional<Result<void>> RunChain(const UnaryInterceptor& chain, const CallInfo& info,
                                     std::function<Result<void>(const Context&)> operation) {
  // Stays empty when the chain returns without completing, which keeps an unfinished call distinct
  // from a failed one.
  std::optional<Result<void>> outcome;
  // The request is a temporary that ends with this statement, and the completion writes to a
  // local, so the helper suits chains that complete before they return.
  chain(
      Context::Background(), yorngrpc::VersionRequest(), info,
      [operation](const Context& ctx, UnaryDone done) { done(operation(ctx)); },
      [&outcome](Result<void> ended) { outcome = std::move(ended); });
  return outcome;
}

TEST(ChainInterceptorsTest, RunsTheStepsOutermostFirstEachWithTheContextOfTheOneBefore) {
  std::vector<std::string> notes;
  const UnaryInterceptor chain = ChainInterceptors({NotingStep("outer", notes), NotingStep("inner", notes)});
  CallInfo info;
  info.method = "/yorngrpc.VersionService/GetVersion";

  const auto outcome = RunChain(chain, info, [&](const Context& ctx) {
    notes.push_back("operation after " + *ctx.Value(kStepKey));
    return Result<void>();
  });

  ASSERT_TRUE(outcome.has_value() && *outcome);
  EXPECT_EQ(notes, (std::vector<std::string>{"outer in /yorngrpc.VersionService/GetVersion after nobody",
                                             "inner in /yorngrpc.VersionService/GetVersion after outer",
                                             "operation after inner"}));
}

TEST(ChainInterceptorsTest, AStepThatRefusesEndsTheChainWithItsError) {
  std::vector<std::string> notes;
  const UnaryInterceptor refuse = [](const Context&, const google::protobuf::Message&, const CallInfo&, UnaryNext,
                                     UnaryDone done) { done(Fail(Error("access denied"))); };
  // The refusing step stands between two noting ones: the notes must show the step before it and
  // neither the step after it nor the operation.
  const UnaryInterceptor chain = ChainInterceptors({NotingStep("outer", notes), refuse, NotingStep("inner", notes)});

  const auto outcome = RunChain(chain, CallInfo{}, [&](const Context&) {
    notes.push_back("operation");
    return Result<void>();
  });

  ASSERT_TRUE(outcome.has_value() && !*outcome);
  EXPECT_EQ(outcome->error().message(), "access denied");
  // A default CallInfo has an empty method, hence the two spaces in a row.
  EXPECT_EQ(notes, std::vector<std::string>{"outer in  after nobody"});
}

TEST(ChainInterceptorsTest, AStepMayGoOnLaterAndSeesWhatTheRestCompletedWith) {
  // The step keeps the rest of the call and returns; the call is not over
  // until the step goes on, and it completes with what the step makes of
  // the rest's outcome.
  std::optional<std::function<void()>> go_on;
  const UnaryInterceptor park = [&go_on](const Context& ctx, const google::protobuf::Message&, const CallInfo&,
                                         UnaryNext next, UnaryDone done) {
    // The context arrives by reference and is copied, because the closure runs after the step has
    // returned.
    go_on = [ctx, next = std::move(next), done = std::move(done)] {
      // Success is turned into an error, so the final outcome shows that the step, not the
      // operation, had the last word.
      next(ctx, [done](Result<void> outcome) { done(outcome ? Fail(Error("the step saw success")) : outcome); });
    };
  };
  bool ran = false;
  std::optional<Result<void>> outcome;
  ChainInterceptors({park})(
      Context::Background(), yorngrpc::VersionRequest(), CallInfo{},
      [&ran](const Context&, UnaryDone done) {
        ran = true;
        done({});
      },
      [&outcome](Result<void> ended) { outcome = std::move(ended); });
  ASSERT_TRUE(go_on.has_value());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(outcome.has_value());

  (*go_on)();

  EXPECT_TRUE(ran);
  ASSERT_TRUE(outcome.has_value() && !*outcome);
  EXPECT_EQ(outcome->error().message(), "the step saw success");
}

TEST(ChainInterceptorsTest, AnEmptyChainRunsTheOperation) {
  bool ran = false;
  const auto outcome = RunChain(ChainInterceptors({}), CallInfo{}, [&](const Context&) {
    ran = true;
    return Result<void>();
  });
  EXPECT_TRUE(outcome.has_value() && *outcome);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qavo
