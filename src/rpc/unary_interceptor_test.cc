#include "rpc/unary_interceptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "version.pb.h"

namespace qavo {
namespace {

const ContextKey<std::string> kStepKey("step");

// A step that notes its name and the value it finds, then passes on a
// context carrying its own name.
UnaryInterceptor NotingStep(std::string name, std::vector<std::string>& notes) {
  return [name, &notes](const Context& ctx, const google::protobuf::Message&, const CallInfo& info,
                        const UnaryNext& next) {
    const std::string* before = ctx.Value(kStepKey);
    notes.push_back(name + " in " + std::string(info.method) + " after " + (before ? *before : "nobody"));
    return next(ctx.WithValue(kStepKey, name));
  };
}

TEST(ChainInterceptorsTest, RunsTheStepsOutermostFirstEachWithTheContextOfTheOneBefore) {
  std::vector<std::string> notes;
  const UnaryInterceptor chain = ChainInterceptors({NotingStep("outer", notes), NotingStep("inner", notes)});
  CallInfo info;
  info.method = "/yorngrpc.VersionService/GetVersion";

  const Result<void> outcome = chain(Context::Background(), yorngrpc::VersionRequest(), info, [&](const Context& ctx) {
    notes.push_back("operation after " + *ctx.Value(kStepKey));
    return Result<void>();
  });

  ASSERT_TRUE(outcome);
  EXPECT_EQ(notes, (std::vector<std::string>{"outer in /yorngrpc.VersionService/GetVersion after nobody",
                                             "inner in /yorngrpc.VersionService/GetVersion after outer",
                                             "operation after inner"}));
}

TEST(ChainInterceptorsTest, AStepThatRefusesEndsTheChainWithItsError) {
  std::vector<std::string> notes;
  const UnaryInterceptor refuse = [](const Context&, const google::protobuf::Message&, const CallInfo&,
                                     const UnaryNext&) -> Result<void> { return Fail(Error("access denied")); };
  const UnaryInterceptor chain = ChainInterceptors({NotingStep("outer", notes), refuse, NotingStep("inner", notes)});

  const Result<void> outcome =
      chain(Context::Background(), yorngrpc::VersionRequest(), CallInfo{}, [&](const Context&) {
        notes.push_back("operation");
        return Result<void>();
      });

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "access denied");
  EXPECT_EQ(notes, std::vector<std::string>{"outer in  after nobody"});
}

TEST(ChainInterceptorsTest, AnEmptyChainRunsTheOperation) {
  bool ran = false;
  const Result<void> outcome =
      ChainInterceptors({})(Context::Background(), yorngrpc::VersionRequest(), CallInfo{}, [&](const Context&) {
        ran = true;
        return Result<void>();
      });
  EXPECT_TRUE(outcome);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qavo
