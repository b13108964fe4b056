// What the attribute tables of a partition's QCUs say of it. Only an
// explicit error state condemns a partition: a machine whose query failed,
// or a QCU without the attribute, passes, with the reason beside the
// verdict. A failed query wins over everything else, as nothing is known
// of that machine's QCUs; among the tables that came back, an error state
// wins over a missing attribute wherever either stands, as the tables come
// in no fixed order. The first of each in the QCUs' order is the one
// reported.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace qavo {

struct AttributeVerdict {
  bool passed = true;
  // Why the QCUs could not be judged, or which error state one reports.
  std::optional<Error> error;
};

// The attribute whose value judges a QCU, and the value of a sound one.
inline constexpr std::string_view kErrorStateAttribute = "qcu error state";
inline constexpr std::string_view kNoErrors = "no errors";

struct AttributeFindings {
  std::optional<Error> failure;            // the first failed query
  std::optional<std::string> error_state;  // the first error state
  bool missing = false;                    // whether a QCU lacks the attribute

  // Adds what one QCU's table says, after the QCUs read so far.
  template <typename Table>
  void Read(const Table& attributes);
  // Adds what QCUs after these say.
  void Then(const AttributeFindings& later);

  AttributeVerdict Verdict() const;
};

// What the tables of a partition's QCUs say, or the failure of asking for
// them.
AttributeVerdict JudgeAttributes(const Result<std::vector<std::map<std::string, std::string>>>& attributes);

template <typename Table>
void AttributeFindings::Read(const Table& attributes) {
  const auto state = attributes.find(std::string(kErrorStateAttribute));
  if (state == attributes.end()) {
    missing = true;
  } else if (state->second != kNoErrors && !error_state) {
    error_state = state->second;
  }
}

}  // namespace qavo
