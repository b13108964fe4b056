// The partition controller's settings for one run of the server: the
// controller's defaults, with the retry limits and periods that the hidden
// options replace when they are greater than 0 (0 and below, the default -1
// included, keep the controller's value).
//
// Thread-safety: a pure function.
#pragma once

#include "controller/thread_safe_async_controller_options.h"
#include "server/startup/server_settings.h"

namespace qavo {

ThreadSafeAsyncControllerOptions ControllerOptionsFromSettings(const ServerSettings& settings);

}  // namespace qavo
