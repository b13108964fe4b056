// NameOf looks a fabric enumeration value up in its name table, indexed by
// the value. The fabric's values are never cast from numbers of other
// numberings, but one read from stored data may still lie outside its table;
// it is then named "?".
//
// Thread-safety: pure function.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace qavo::fabric {

template <typename Enum, std::size_t N>
  requires std::is_enum_v<Enum>
constexpr std::string_view NameOf(const std::array<std::string_view, N>& names, Enum value) {
  const auto index = static_cast<std::underlying_type_t<Enum>>(value);
  if (index < 0 || static_cast<std::size_t>(index) >= N) return "?";
  return names[static_cast<std::size_t>(index)];
}

}  // namespace qavo::fabric
