#include "rpc/unary_interceptor.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace qavo {
namespace {

// Runs the steps from `index` on; past the last step, the caller's next step.
Result<void> RunChainFrom(const std::vector<UnaryInterceptor>& steps, std::size_t index, const Context& ctx,
                          const google::protobuf::Message& request, const CallInfo& info, const UnaryNext& last) {
  if (index == steps.size()) return last(ctx);
  return steps[index](ctx, request, info, [&steps, index, &request, &info, &last](const Context& next_ctx) {
    return RunChainFrom(steps, index + 1, next_ctx, request, info, last);
  });
}

}  // namespace

UnaryInterceptor ChainInterceptors(std::vector<UnaryInterceptor> steps) {
  auto shared = std::make_shared<const std::vector<UnaryInterceptor>>(std::move(steps));
  return [shared](const Context& ctx, const google::protobuf::Message& request, const CallInfo& info,
                  const UnaryNext& next) { return RunChainFrom(*shared, 0, ctx, request, info, next); };
}

}  // namespace qavo
