// Text and name tables of protocol enumerations.
//
// An enumeration value's text is the name of the declared value with that
// number, or the number's decimal digits when the enumeration declares none
// (a received number outside the declared ones stays in its field, so it
// must still print). Error and log texts throughout the system use this
// form. The rule and the tables are built over the enumeration's descriptor,
// so they serve every generated enumeration alike.
//
// Thread-safety: every function here may be called from any thread; the
// tables are built once and read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <google/protobuf/generated_enum_reflection.h>

namespace qavo {

// The declared name of `number` in `type`, else its decimal digits.
std::string EnumText(const google::protobuf::EnumDescriptor& type, int number);

template <class E>
  requires google::protobuf::is_proto_enum<E>::value
std::string EnumText(E value) {
  return EnumText(*google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(value));
}

// The two name tables of one enumeration: exactly its declared values.
struct EnumNameTable {
  std::map<std::int32_t, std::string> names;                 // number -> name
  std::map<std::string, std::int32_t, std::less<>> numbers;  // name -> number

  static EnumNameTable Of(const google::protobuf::EnumDescriptor& type);
};

// The name tables of the generated enumeration E, built on first use.
template <class E>
  requires google::protobuf::is_proto_enum<E>::value
const EnumNameTable& EnumNameTableOf() {
  static const EnumNameTable table = EnumNameTable::Of(*google::protobuf::GetEnumDescriptor<E>());
  return table;
}

}  // namespace qavo
