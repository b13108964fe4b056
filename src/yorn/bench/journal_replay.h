// The lower bound of a partition sequence on this machine: the requests the
// fleet received during one run of the sequence (its journal), replayed as
// bare asynchronous gRPC calls to the same machines, step by step, each step
// as parallel as the sequence makes it and no more.
//
// A sequence is described as a list of steps in order, each naming the
// methods it sends and how they go out:
//   - kInTurn: one call after the other (the configure's platform check,
//     QCU training and readiness check, the teardown's traffic stops);
//   - kPerMachine: each machine's calls in turn, the machines in parallel
//     (a gateway configuration followed by the QCU configuration);
//   - kWaves: every call at once; a step that sends a machine a second
//     request of the same method (reset stages, assert then release) starts a
//     new wave;
//   - kChains: calls that `chain_of` puts into a chain (the requests that
//     train one QCU link, its ends in turn) go one after the other within
//     their chain, the chains at once; the calls of no chain between them
//     (a status snapshot of the link training, which asks every end at once,
//     an agent once per end) are one wave of their own. A chain's calls
//     after a snapshot start the chain again, in a new wave.
// The journal is cut into steps by walking it in order: an entry whose
// method the current step does not send moves on to the next step that
// does. Steps that sent nothing are skipped.
//
// Thread-safety: a replay runs on the calling thread; the channels may be
// shared.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "yorn-sim/control/journal.h"

namespace qavo::bench {

struct SequenceStep {
  enum class Kind { kInTurn, kPerMachine, kWaves, kChains };
  std::set<std::string> methods;  // "Service/Method"
  Kind kind = Kind::kWaves;
  // kChains: the chain of a request, or empty for a request of no chain.
  std::function<std::string(const yornsim::JournalEntry&)> chain_of = {};
};

// One bare call: the machine, the method and the request in wire form.
struct BareCall {
  std::string machine;
  std::string method;
  std::string request;
};

// Calls that run at once, each lane's calls one after the other.
using Wave = std::vector<std::vector<BareCall>>;

// The calls of one step that sent something: the step's position in the
// list, when the fleet received its first request, and its waves.
struct StepCalls {
  std::size_t step = 0;
  std::chrono::system_clock::time_point start;
  std::vector<Wave> waves;
};

// The journal's entries cut into steps by `steps`.
std::vector<StepCalls> StepsOf(const std::vector<yornsim::JournalEntry>& entries,
                               const std::vector<SequenceStep>& steps);

// The journal's entries cut into waves by `steps`: the waves of StepsOf, in
// order.
std::vector<Wave> WavesOf(const std::vector<yornsim::JournalEntry>& entries, const std::vector<SequenceStep>& steps);

struct ReplayFigures {
  std::chrono::nanoseconds elapsed{0};
  std::size_t calls = 0;
  std::size_t failed = 0;
};

// Sends every wave, one after the other, to the machines' channels.
ReplayFigures Replay(const std::vector<Wave>& waves,
                     const std::map<std::string, std::shared_ptr<grpc::Channel>>& channels);

}  // namespace qavo::bench
