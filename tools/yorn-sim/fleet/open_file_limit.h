// Hundreds of machine listeners and client channels in one process need more
// open files than the usual soft limit of 1,024; the simulator's program and
// its tests raise the soft limit to the hard limit at start.
//
// Thread-safety: call once at start, before other threads open files.
#pragma once

#include "base/error/error.h"

namespace qavo::yornsim {

Result<void> RaiseOpenFileLimit();

}  // namespace qavo::yornsim
