// TextId is the shape of every identifier of the system's entities: a text
// that names an agent, cluster, allocation, partition or user. Each entity
// has its own identifier type (`class AgentID : public TextId<AgentID, ...>`)
// so one cannot be passed for another. Identifiers compare byte for byte,
// print as their text (fmt "{}") and serve as keys of ordered and hashed
// maps.
//
// Thread-safety: plain values.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/text/white_space.h"

namespace qavo {

// What makes an identifier valid.
enum class TextIdRule {
  kNotEmpty,  // any text but the empty one, blanks included
  kNotBlank,  // a text that is not empty once trimmed of white space
};

template <typename Tag, TextIdRule kRule = TextIdRule::kNotEmpty>
class TextId {
 public:
  TextId() = default;
  explicit TextId(std::string text) : text_(std::move(text)) {}

  const std::string& String() const { return text_; }

  bool IsValid() const {
    if constexpr (kRule == TextIdRule::kNotBlank) return !TrimWhiteSpace(text_).empty();
    return !text_.empty();
  }
  bool IsInvalid() const { return !IsValid(); }

  friend bool operator==(const TextId&, const TextId&) = default;
  friend auto operator<=>(const TextId&, const TextId&) = default;

 private:
  std::string text_;
};

namespace text_id_detail {
template <typename Tag, TextIdRule kRule>
void AsTextId(const TextId<Tag, kRule>&);
}  // namespace text_id_detail

// An identifier type: a TextId or a class derived from one.
template <typename T>
concept TextIdentifier = requires(const T& id) { text_id_detail::AsTextId(id); };

}  // namespace qavo

template <qavo::TextIdentifier T>
struct std::hash<T> {
  std::size_t operator()(const T& id) const noexcept { return std::hash<std::string>{}(id.String()); }
};

template <qavo::TextIdentifier T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const T& id, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(id.String(), ctx);
  }
};
