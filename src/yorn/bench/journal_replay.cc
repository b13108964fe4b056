/*
 * Turns a journal of requests into waves of calls and sends them again as raw bytes over gRPC.
 * StepsOf walks the entries once, forwards, and AddStepWaves cuts the calls gathered for each step
 * according to its kind; WavesOf joins the results into the list that Replay takes. Within a wave
 * the lanes run side by side and each lane has one call in flight, so a wave starts only when the
 * slowest lane before it has finished.
 */
#include "yorn/bench/journal_replay.h"

#include <google/protobuf/message.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace qavo::bench {
namespace {

// A call of a step, with the chain it belongs to (kChains only).
struct StepCall {
  BareCall call;
  std::string chain;
};

// Cuts the calls of a kWaves or kChains step into waves: a chain's calls
// join its lane in the current wave; a call of no chain starts a new wave
// after chains, and with `split_on_repeat` when its machine has one in the
// current wave already.
void AddChainedWaves(const std::vector<StepCall>& calls, bool split_on_repeat, std::vector<Wave>& waves) {
  Wave wave;
  bool chained = false;
  std::set<std::string> machines;
  std::map<std::string, std::size_t> lane_of_chain;
  for (const StepCall& each : calls) {
    const bool in_chain = !each.chain.empty();
    const bool repeat = split_on_repeat && machines.contains(each.call.machine);
    // For kWaves, calls to machines a, b, a give two waves, {a, b} and {a}. A switch between
    // chained and unchained calls cuts as well, in either direction.
    if (!wave.empty() && (in_chain != chained || (!in_chain && repeat))) {
      waves.push_back(std::move(wave));
      // A moved-from vector has unspecified contents, so it is emptied before reuse. The lane
      // indices refer to the finished wave and must go with it.
      wave.clear();
      machines.clear();
      lane_of_chain.clear();
    }
    chained = in_chain;
    if (!in_chain) {
      machines.insert(each.call.machine);
      wave.push_back({each.call});
      continue;
    }
    // The size before the append is the new lane's index: chains x, y, x give lane 0 two calls and
    // lane 1 one.
    const auto [lane, added] = lane_of_chain.try_emplace(each.chain, wave.size());
    if (added) wave.emplace_back();
    wave[lane->second].push_back(each.call);
  }
  waves.push_back(std::move(wave));
}

// Cuts one step's entries into waves.
void AddStepWaves(const SequenceStep& step, const std::vector<StepCall>& calls, std::vector<Wave>& waves) {
  if (calls.empty()) return;
  switch (step.kind) {
    case SequenceStep::Kind::kInTurn: {
      std::vector<BareCall> lane;
      for (const StepCall& each : calls) lane.push_back(each.call);
      waves.push_back({std::move(lane)});
      return;
    }
    case SequenceStep::Kind::kPerMachine: {
      std::map<std::string, std::vector<BareCall>> lanes;
      for (const StepCall& each : calls) lanes[each.call.machine].push_back(each.call);
      Wave wave;
      for (auto& [machine, lane] : lanes) wave.push_back(std::move(lane));
      waves.push_back(std::move(wave));
      return;
    }
    case SequenceStep::Kind::kWaves:
    case SequenceStep::Kind::kChains:
      // Only kWaves splits on a repeated machine; in kChains unchained calls to the same machine
      // share a wave.
      AddChainedWaves(calls, step.kind == SequenceStep::Kind::kWaves, waves);
      return;
  }
}

// One lane's progress through a wave.
struct Lane {
  const std::vector<BareCall>* calls = nullptr;
  std::size_t next = 0;
  // A context serves one call: each call of the lane gets a new one.
  std::unique_ptr<grpc::ClientContext> context;
  grpc::ByteBuffer reply;
  grpc::Status status;
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> rpc;
};

}  // namespace

std::vector<StepCalls> StepsOf(const std::vector<yornsim::JournalEntry>& entries,
                               const std::vector<SequenceStep>& steps) {
  std::vector<StepCalls> cut;
  std::size_t current = 0;
  std::vector<StepCall> calls;
  std::chrono::system_clock::time_point start;
  const auto end_step = [&] {
    // Nothing is gathered yet when the first matching entry belongs to a later step.
    if (calls.empty()) return;
    StepCalls step{current, start, {}};
    AddStepWaves(steps[current], calls, step.waves);
    cut.push_back(std::move(step));
    calls.clear();
  };
  for (const yornsim::JournalEntry& entry : entries) {
    if (current < steps.size() && !steps[current].methods.contains(entry.method)) {
      // The search never goes back. With steps sending A, B and C in that order, entries A, C, B
      // move from step 0 to step 2, and the late B is dropped without changing the current step.
      std::size_t next = current + 1;
      while (next < steps.size() && !steps[next].methods.contains(entry.method)) ++next;
      if (next == steps.size()) continue;  // not a request of the sequence's steps
      end_step();
      current = next;
    }
    if (calls.empty()) start = entry.time;
    const SequenceStep& step = steps[current];
    // The request is kept as bytes, so the replay needs no message types. `chain_of` is called for
    // kChains alone and may stay unset otherwise.
    calls.push_back({{entry.machine, entry.method, entry.request->SerializeAsString()},
                     step.kind == SequenceStep::Kind::kChains ? step.chain_of(entry) : std::string()});
  }
  if (current < steps.size()) end_step();
  return cut;
}

std::vector<Wave> WavesOf(const std::vector<yornsim::JournalEntry>& entries, const std::vector<SequenceStep>& steps) {
  std::vector<Wave> waves;
  for (StepCalls& step : StepsOf(entries, steps)) {
    std::ranges::move(step.waves, std::back_inserter(waves));
  }
  return waves;
}

ReplayFigures Replay(const std::vector<Wave>& waves,
                     const std::map<std::string, std::shared_ptr<grpc::Channel>>& channels) {
  std::map<std::string, std::unique_ptr<grpc::GenericStub>> stubs;
  for (const auto& [machine, channel] : channels) stubs.emplace(machine, std::make_unique<grpc::GenericStub>(channel));

  ReplayFigures figures;
  grpc::CompletionQueue queue;
  const auto start = std::chrono::steady_clock::now();
  for (const Wave& wave : waves) {
    std::vector<std::unique_ptr<Lane>> lanes;
    // Runs only when the lane's previous call has ended, since it replaces the context and reuses
    // the reply and status that gRPC writes to.
    auto send_next = [&](Lane& lane) {
      const BareCall& call = (*lane.calls)[lane.next++];
      lane.context = std::make_unique<grpc::ClientContext>();
      lane.context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
      grpc::Slice slice(call.request);
      grpc::ByteBuffer request(&slice, 1);
      lane.rpc =
          stubs.at(call.machine)->PrepareUnaryCall(lane.context.get(), "/yorngrpc." + call.method, request, &queue);
      lane.rpc->StartCall();
      lane.rpc->Finish(&lane.reply, &lane.status, &lane);
      ++figures.calls;
    };
    for (const std::vector<BareCall>& calls : wave) {
      auto lane = std::make_unique<Lane>();
      lane->calls = &calls;
      // The first call is read unchecked, so every lane needs at least one; the cutting above
      // makes no empty lanes.
      send_next(*lane);
      lanes.push_back(std::move(lane));
    }
    // Counts unfinished lanes, not calls.
    std::size_t running = lanes.size();
    void* tag = nullptr;
    bool ok = false;
    while (running > 0 && queue.Next(&tag, &ok)) {
      Lane& lane = *static_cast<Lane*>(tag);
      // A failed call is counted and its lane goes on with the next one.
      if (!ok || !lane.status.ok()) ++figures.failed;
      if (lane.next < lane.calls->size()) {
        send_next(lane);
      } else {
        --running;
      }
    }
  }
  figures.elapsed = std::chrono::steady_clock::now() - start;
  // gRPC requires a completion queue to be shut down and drained before it is destroyed.
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }
  return figures;
}

}  // namespace qavo::bench
