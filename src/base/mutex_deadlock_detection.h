// The lock library that gRPC brings (absl's Mutex) records, in its default
// build, every lock order it sees so that it can report cycles. With
// thousands of agent calls in flight that bookkeeping costs a large share
// of the client's cycles, so every program of the project turns it off
// first thing in main.
//
// Thread-safety: call before any other thread starts.
#pragma once

namespace qavo {

void TurnOffMutexDeadlockDetection();

}  // namespace qavo
