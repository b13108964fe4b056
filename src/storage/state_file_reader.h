// The reader of the state file: JSON text to a StateDocument.
//
// The reader is tolerant where the file's writers may differ and strict
// where a value would be lost:
// - keys are matched to fields ignoring ASCII letter case, an exact match
//   preferred; keys that name no field are ignored;
// - a missing table, or one that is null, reads as empty; so does the
//   partition table of an allocation; a null record is a record with no
//   definition; a null scalar leaves its field at its zero value;
// - a value of the wrong JSON type, or a number outside its field's range
//   (a negative or fractional "Version", a "port" above 4294967295), fails
//   the whole read;
// - enumeration numbers are taken as they are;
// - the Spec messages are read by the plain JSON reader of the schema
//   library, which also records which lists were written [] rather than
//   null, so that writing the document again keeps the difference;
// - "AccessKeyHash" is standard Base64 text.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include "base/error/error.h"
#include "storage/state_document.h"

namespace qavo {

// The document that `text` holds, or the reason it holds none. A text that
// is JSON null holds the empty document of version 0.
Result<StateDocument> ReadStateDocument(std::string_view text);

}  // namespace qavo
