// One value of a message field as both JSON renderings read it through
// reflection: a singular field, one element of a list, or a map entry's key
// or value, typed by the field's C++ type. An enumeration value comes as
// its number with its enumeration; text and bytes both come as text, bytes
// already in standard Base64, the one way either rendering writes them; a
// message comes as a pointer into the message read.
//
// WriteJsonFieldValue writes such a value: the 32-bit integers, booleans
// and texts as both renderings write them (WriteJsonScalar), the others
// through the rendering's own writer.
//
// Thread-safety: pure functions; the message must not change during a call
// nor, for a message value, while the pointer is used.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "base/error/error.h"

namespace google::protobuf {
class EnumDescriptor;
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace qavo {

class JsonWriter;

struct EnumNumber {
  const google::protobuf::EnumDescriptor* type;
  int number;

  bool operator==(const EnumNumber&) const = default;
};

using JsonFieldValue = std::variant<std::int32_t, std::int64_t, std::uint32_t, std::uint64_t, double, float, bool,
                                    EnumNumber, std::string, const google::protobuf::Message*>;

// The value of the singular field `field` of `message` (`index` -1), or of
// element `index` of the list `field`.
JsonFieldValue ReadJsonFieldValue(const google::protobuf::Message& message,
                                  const google::protobuf::FieldDescriptor& field, int index);

// An integer as a JSON number, a boolean as itself, a text as a JSON
// string.
void WriteJsonScalar(JsonWriter& out, std::int32_t value);
void WriteJsonScalar(JsonWriter& out, std::int64_t value);
void WriteJsonScalar(JsonWriter& out, std::uint32_t value);
void WriteJsonScalar(JsonWriter& out, std::uint64_t value);
void WriteJsonScalar(JsonWriter& out, bool value);
void WriteJsonScalar(JsonWriter& out, const std::string& text);

// Writes `value` into `out`; `rendering` writes what the renderings write
// each their own way, through these members:
//   Result<void> WriteMessage(const google::protobuf::Message&)
//   Result<void> WriteFloating(double), WriteFloating(float)
//   void WriteEnum(EnumNumber)
//   void WriteWideInteger(std::int64_t), WriteWideInteger(std::uint64_t)
template <typename Rendering>
Result<void> WriteJsonFieldValue(JsonWriter& out, Rendering& rendering, const JsonFieldValue& value) {
  return std::visit(
      [&]<typename Value>(const Value& v) -> Result<void> {
        if constexpr (std::is_same_v<Value, const google::protobuf::Message*>) {
          return rendering.WriteMessage(*v);
        } else if constexpr (std::is_floating_point_v<Value>) {
          return rendering.WriteFloating(v);
        } else if constexpr (std::is_same_v<Value, EnumNumber>) {
          rendering.WriteEnum(v);
        } else if constexpr (std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, std::uint64_t>) {
          rendering.WriteWideInteger(v);
        } else {
          WriteJsonScalar(out, v);
        }
        return {};
      },
      value);
}

}  // namespace qavo
