// The writer of the state file: a StateDocument to its JSON text.
//
// The root object holds "Version", "Agents", "Clusters", "Partitions",
// "Allocations" and "Users" in this order; records hold their keys in fixed
// orders ("Spec" first); tables list their identifiers in ascending byte
// order. The text is indented by one tab per level with ": " after each key
// and has no line break after the last brace, so a document always encodes
// to the same bytes.
//
// A definition is written in the plain JSON rendering of the schema
// library, null when absent; "AccessKeyHash" as standard Base64 text with
// padding, null when the record holds no hash.
//
// Thread-safety: a pure function.
#pragma once

#include <string>

#include "base/error/error.h"
#include "storage/state_document.h"

namespace qavo {

// Fails only when a definition holds a value that JSON cannot carry.
Result<std::string> WriteStateDocument(const StateDocument& document);

}  // namespace qavo
