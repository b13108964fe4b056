// StartedAgentReplies is a question put to every registered agent whose
// answers are collected later: the questions go out when it is made, so
// that a caller can have several such questions under way at once and then
// collect each one's replies, in registry order, as AgentReplies.
//
// Thread-safety: one owner; the answers may arrive on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "base/completion.h"
#include "base/context.h"
#include "base/error.h"
#include "base/wait_group.h"
#include "yorn/yorn_results.h"

namespace qavo {

template <typename Reply>
class StartedAgentReplies {
 public:
  // Replies at hand already: collecting them waits for nothing.
  explicit StartedAgentReplies(AgentReplies<Reply> replies) : replies_(std::move(replies)) {}

  // Starts `start(agent, ctx, done)` on every agent of `agents`, which calls
  // `done` exactly once with the agent's reply or error.
  template <typename Start>
  StartedAgentReplies(const Context& ctx, const std::vector<AgentPtr>& agents, Start start)
      : pending_(std::make_unique<Pending>(ctx.WithCancel(), agents)) {
    replies_.ids.reserve(agents.size());
    for (const AgentPtr& agent : agents) replies_.ids.push_back(agent->ID());
    Pending* pending = pending_.get();
    for (std::size_t i = 0; i < agents.size(); ++i) {
      start(*agents[i], pending->ctx, Completion<Reply>([pending, i](Result<Reply> outcome) {
              pending->outcomes[i].emplace(std::move(outcome));
              pending->ended.Done();
            }));
    }
  }

  // Replies that were not collected: the calls still under way are
  // cancelled and waited for.
  ~StartedAgentReplies() {
    if (!pending_) return;
    pending_->ctx.Cancel();
    pending_->ended.Wait();
  }

  StartedAgentReplies(StartedAgentReplies&&) noexcept = default;
  StartedAgentReplies& operator=(StartedAgentReplies&&) = delete;
  StartedAgentReplies(const StartedAgentReplies&) = delete;
  StartedAgentReplies& operator=(const StartedAgentReplies&) = delete;

  // Waits for every answer. Called once.
  AgentReplies<Reply> Collect() {
    if (pending_) {
      pending_->ended.Wait();
      replies_.replies.reserve(replies_.ids.size());
      replies_.errors.reserve(replies_.ids.size());
      for (std::optional<Result<Reply>>& outcome : pending_->outcomes) {
        if (*outcome) {
          replies_.replies.emplace_back(std::move(**outcome));
          replies_.errors.emplace_back();
        } else {
          replies_.replies.emplace_back();
          replies_.errors.emplace_back(std::move(outcome->error()));
        }
      }
      pending_.reset();
    }
    return std::move(replies_);
  }

 private:
  // The calls under way; stays put while the answers arrive.
  struct Pending {
    Pending(Context call_ctx, const std::vector<AgentPtr>& asked)
        : ctx(std::move(call_ctx)), agents(asked), outcomes(asked.size()) {
      ended.Add(asked.size());
    }
    // Cancelled when the replies are abandoned.
    const Context ctx;
    // The agents asked, kept alive until their calls have ended: one closed
    // in the meantime still completes its call.
    const std::vector<AgentPtr> agents;
    // One slot per agent, filled by its call's completion.
    std::vector<std::optional<Result<Reply>>> outcomes;
    WaitGroup ended;
  };

  AgentReplies<Reply> replies_;
  std::unique_ptr<Pending> pending_;
};

}  // namespace qavo
