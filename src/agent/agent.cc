#include "agent/agent.h"

#include <utility>

#include "base/executor.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// Runs `operation(ctx)` as a task of the shared executor and hands its
// outcome to `done`.
template <typename T, typename Operation>
void RunAsTask(const Context& ctx, Operation operation, Completion<T> done) {
  Executor::Shared().Submit([ctx, operation = std::move(operation), done = std::move(done)] { done(operation(ctx)); });
}

}  // namespace

void Agent::AsyncGetInfo(const Context& ctx, Completion<yorngrpc::InfoReply> done) {
  RunAsTask(
      ctx, [this](const Context& task_ctx) { return GetInfo(task_ctx); }, std::move(done));
}

void Agent::AsyncGetQCUStatus(const Context& ctx, Completion<yorngrpc::QCUStatusReply> done) {
  RunAsTask(
      ctx, [this](const Context& task_ctx) { return GetQCUStatus(task_ctx); }, std::move(done));
}

void Agent::AsyncQcuLinkConfigure(const Context& ctx, yorngrpc::QcuLinkConfigureRequest request,
                                  Completion<void> done) {
  RunAsTask(
      ctx,
      [this, request = std::move(request)](const Context& task_ctx) { return QcuLinkConfigure(task_ctx, request); },
      std::move(done));
}

void Agent::AsyncQcuLinkTrainingInitialise(const Context& ctx, yorngrpc::QcuLinkTrainingInitialiseRequest request,
                                           Completion<void> done) {
  RunAsTask(
      ctx,
      [this, request = std::move(request)](const Context& task_ctx) {
        return QcuLinkTrainingInitialise(task_ctx, request);
      },
      std::move(done));
}

void Agent::AsyncQcuLinkTrainingFinalise(const Context& ctx, yorngrpc::QcuLinkTrainingFinaliseRequest request,
                                         Completion<void> done) {
  RunAsTask(
      ctx,
      [this, request = std::move(request)](const Context& task_ctx) {
        return QcuLinkTrainingFinalise(task_ctx, request);
      },
      std::move(done));
}

}  // namespace qavo
