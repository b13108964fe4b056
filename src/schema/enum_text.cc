/*
 * Reads declared values from a descriptor at run time, either looking up one number or copying
 * them into two maps.
 */
#include "schema/enum_text.h"

#include <google/protobuf/descriptor.h>

namespace qavo {

std::string EnumText(const google::protobuf::EnumDescriptor& type, int number) {
  if (const auto* value = type.FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

EnumNameTable EnumNameTable::Of(const google::protobuf::EnumDescriptor& type) {
  EnumNameTable table;
  for (int i = 0; i < type.value_count(); ++i) {
    const auto* value = type.value(i);
    // Were two values to share a number, emplace would keep the first.
    table.names.emplace(value->number(), value->name());
    table.numbers.emplace(value->name(), value->number());
  }
  return table;
}

}  // namespace qavo
