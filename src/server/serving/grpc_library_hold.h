// GrpcLibraryHold keeps gRPC initialised over a serving run, so that gRPC's
// own shutdown, which joins gRPC's threads, runs as the hold goes: after
// every gRPC object of the run has gone, not inside whichever of them
// happens to go last.
//
// Before it lets go, the hold wakes gRPC's poller. A write that finds its
// socket full has one of gRPC's executor threads poll for it, in waits of
// up to 10 s that only a socket event or the wait's end stops. The thread
// waits on after the write is done, and once the servers, the channels and
// the call queue's threads are gone it is the only one left polling, with
// no socket event to come: the shutdown would join it only at the end of
// its wait. A socket handed to gRPC is writable at once, and that event
// ends the wait.
//
// Thread-safety: made and destroyed by one thread, before the run's first
// gRPC object and after its last.
#pragma once

namespace qavo {

class GrpcLibraryHold {
 public:
  GrpcLibraryHold();
  GrpcLibraryHold(const GrpcLibraryHold&) = delete;
  GrpcLibraryHold& operator=(const GrpcLibraryHold&) = delete;
  ~GrpcLibraryHold();
};

}  // namespace qavo
