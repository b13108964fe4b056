// The system's texts: quoted texts, value texts, durations and times. Each
// helper reproduces the system's output byte for byte; callers combine them
// with fmt::format, e.g. fmt::format("agent {} is unknown", Quote(id)).
//
// Thread-safety: pure functions.
#pragma once

#include "base/duration_text.h"
#include "base/quote.h"
#include "base/time_text.h"
#include "base/value_text.h"
