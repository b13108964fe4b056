// The rendering of a flat key/value list (a logger's tags or a call's
// details) into the JSON object that a record writes:
// - a list of exactly one value that is an error becomes {"what": message};
// - otherwise the values pair up in steps of two; a key is its value's text,
//   a value its text with every "<nil>" turned into "nil", and a missing last
//   value (odd length) the empty text;
// - a key seen again overrides the earlier entry;
// - keys are written in ascending byte order, values always as strings.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "logging/log_value.h"

namespace qavo {

// One value of a list, already turned into its text.
struct LabelText {
  std::string text;
  bool is_error = false;
};

std::vector<LabelText> ToLabelTexts(std::span<const LogValue> values);

// Appends the JSON object of a list; an empty list gives {}.
void AppendLabelObject(std::string& out, std::span<const LabelText> values);

}  // namespace qavo
