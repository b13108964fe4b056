/*
 * Reads one protobuf field value through reflection into a variant and writes the simple scalar
 * alternatives out as JSON. The field's cpp_type picks the accessor and with it the alternative,
 * while the sign of the index picks the singular or the repeated accessor. The WriteJsonScalar
 * overloads then hand a value to the matching JsonWriter call.
 */
#include "schema/json_field_value.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/strutil.h>

#include "base/text/json_writer.h"

namespace qavo {

JsonFieldValue ReadJsonFieldValue(const google::protobuf::Message& message,
                                  const google::protobuf::FieldDescriptor& field, int index) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Reflection& r = *message.GetReflection();
  // The index must agree with the field: protobuf reflection aborts when a singular accessor is
  // used on a repeated field or the other way round.
  const bool single = index < 0;
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return single ? r.GetInt32(message, &field) : r.GetRepeatedInt32(message, &field, index);
    case FieldDescriptor::CPPTYPE_INT64:
      return single ? r.GetInt64(message, &field) : r.GetRepeatedInt64(message, &field, index);
    case FieldDescriptor::CPPTYPE_UINT32:
      return single ? r.GetUInt32(message, &field) : r.GetRepeatedUInt32(message, &field, index);
    case FieldDescriptor::CPPTYPE_UINT64:
      return single ? r.GetUInt64(message, &field) : r.GetRepeatedUInt64(message, &field, index);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return single ? r.GetDouble(message, &field) : r.GetRepeatedDouble(message, &field, index);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return single ? r.GetFloat(message, &field) : r.GetRepeatedFloat(message, &field, index);
    case FieldDescriptor::CPPTYPE_BOOL:
      return single ? r.GetBool(message, &field) : r.GetRepeatedBool(message, &field, index);
    case FieldDescriptor::CPPTYPE_ENUM:
      // GetEnumValue gives the bare number, so one that the enumeration does not declare is kept.
      return EnumNumber{field.enum_type(),
                        single ? r.GetEnumValue(message, &field) : r.GetRepeatedEnumValue(message, &field, index)};
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string text = single ? r.GetString(message, &field) : r.GetRepeatedString(message, &field, index);
      // Text and bytes share CPPTYPE_STRING; the declared type alone tells them apart.
      if (field.type() != FieldDescriptor::TYPE_BYTES) return text;
      std::string encoded;
      google::protobuf::Base64Escape(text, &encoded);
      return encoded;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Both arms are references, so this takes the address of the message itself, not of a copy.
      return &(single ? r.GetMessage(message, &field) : r.GetRepeatedMessage(message, &field, index));
  }
  // For a cpp_type outside the cases; an empty initializer gives the first alternative, an int32
  // of 0.
  return {};
}

void WriteJsonScalar(JsonWriter& out, std::int32_t value) { out.Int(value); }
void WriteJsonScalar(JsonWriter& out, std::int64_t value) { out.Int(value); }
void WriteJsonScalar(JsonWriter& out, std::uint32_t value) { out.Uint(value); }
void WriteJsonScalar(JsonWriter& out, std::uint64_t value) { out.Uint(value); }
void WriteJsonScalar(JsonWriter& out, bool value) { out.Bool(value); }
void WriteJsonScalar(JsonWriter& out, const std::string& text) { out.String(text); }

}  // namespace qavo
