// WaitForStopSignal waits until the process receives SIGINT or SIGTERM, the
// signals that ask it to stop, and takes the signal in place of its default
// action. It blocks both signals in the calling thread before it waits; a
// thread started earlier without them blocked could still receive one and
// end the process, so a program that waits this way blocks them before it
// starts any thread.
//
// Thread-safety: one waiting thread at a time.
#pragma once

namespace qavo::metrics {

// Returns once SIGINT or SIGTERM has arrived.
void WaitForStopSignal();

}  // namespace qavo::metrics
