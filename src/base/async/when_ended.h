// WhenEnded runs what is to follow the end of a context, such as a
// served call's, without a thread that waits for it: the work is hung on
// the context's stop token and runs on the thread that ends the context.
// A call that may no longer go on (its server stopping) is so refused only
// once it ends, however it ends, and holds nothing meanwhile.
//
// Thread-safety: any thread may call it, for any context.
#pragma once

#include <functional>

#include "base/async/context.h"
#include "base/error/error.h"

namespace qavo {

// Calls `then` once with the error `ctx` ended with ("context canceled",
// "context deadline exceeded"): at once, on the calling thread, when it has
// ended already (its deadline passed included); otherwise on the thread
// that ends it. There are no timer threads: a deadline still to come ends
// `ctx` once it is cancelled, or seen past it by a look such as Done, as
// the dispatch cancels every served call at its end. Until then `then` is
// kept.
void WhenEnded(const Context& ctx, std::function<void(Error ended)> then);

}  // namespace qavo
