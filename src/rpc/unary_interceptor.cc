/*
 * Folds a list of interceptors into one by recursion: each step receives a closure that resumes
 * the list at the following index, and after the last step that closure hands over to the caller's
 * own continuation.
 */
#include "rpc/unary_interceptor.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace qavo {
namespace {

using InterceptorSteps = std::shared_ptr<const std::vector<UnaryInterceptor>>;

// Runs the steps from `index` on; past the last step, the caller's next step.
void RunChainFrom(const InterceptorSteps& steps, std::size_t index, const Context& ctx,
                  const google::protobuf::Message& request, const CallInfo& info, const UnaryNext& last,
                  UnaryDone done) {
  if (index == steps->size()) return last(ctx, std::move(done));
  (*steps)[index](
      ctx, request, info,
      [steps, index, &request, &info, last](const Context& next_ctx, UnaryDone next_done) {
        // The request and call information are captured by reference, so they must outlive a step
        // that goes on later. The step list is kept alive by the shared pointer.
        RunChainFrom(steps, index + 1, next_ctx, request, info, last, std::move(next_done));
      },
      std::move(done));
}

}  // namespace

UnaryInterceptor ChainInterceptors(std::vector<UnaryInterceptor> steps) {
  auto shared = std::make_shared<const std::vector<UnaryInterceptor>>(std::move(steps));
  return [shared](const Context& ctx, const google::protobuf::Message& request, const CallInfo& info, UnaryNext next,
                  UnaryDone done) { RunChainFrom(shared, 0, ctx, request, info, next, std::move(done)); };
}

}  // namespace qavo
