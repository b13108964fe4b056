// The version of this build, shared by every program and reported by the
// version service.
//
// Thread-safety: a compile-time constant.
#pragma once

#include <string_view>

namespace qavo {

inline constexpr std::string_view kVersion = "1.18.0";

}  // namespace qavo
