// The process's link tuning: the one tuner the server's start-up makes is
// installed here, and the per-QCU configuration builders of every
// partition configuration and link test take their tuning from it. Until a
// tuner is installed every tuning fails with "linkTuningOverrider cannot be
// nil" (after the platform check).
//
// Thread-safety: installing and tuning may happen from any thread; a tuning
// that has begun keeps the tuner it found.
#pragma once

#include <memory>

#include "fabric/tuning/link_tuning.h"

namespace qavo {

// Installs `tuner` (null uninstalls); the server installs its tuner once at
// start-up and uninstalls it before the fabric core closes.
void SetLinkTuningOverrider(std::shared_ptr<fabric::LinkTuning> tuner);

// The link tuning that forwards to the installed tuner.
fabric::LinkTuning& LinkTuningOverrider();

}  // namespace qavo
