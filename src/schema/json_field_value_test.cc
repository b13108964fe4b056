/*
 * Checks how field values come out of messages and how scalars go into JSON, using protobuf's own
 * well-known types as samples. ValueOf looks a field up by name and reads it, and WrappedValue
 * fills a wrapper message and reads its one field through ValueOf. The expected values are
 * variants too, so a comparison covers the type as well as the value.
 */
#include "schema/json_field_value.h"

#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <limits>

#include "base/text/json_writer.h"

namespace qavo {
namespace {

using google::protobuf::Message;

// The value of `message`'s field `name` (element `index` of a list).
JsonFieldValue ValueOf(const Message& message, const std::string& name, int index = -1) {
  // The name must be one the message declares: FindFieldByName returns null for others, and the
  // result is dereferenced here.
  return ReadJsonFieldValue(message, *message.GetDescriptor()->FindFieldByName(name), index);
}

// The value of the wrapper type M holding `value`.
template <typename M, typename V>
JsonFieldValue WrappedValue(V value) {
  // The message ends with this call, so this suits the scalar wrappers, whose values are held by
  // the variant itself; a message pointer would dangle.
  M message;
  message.set_value(value);
  return ValueOf(message, "value");
}

TEST(ReadJsonFieldValueTest, ScalarsKeepTheirCppType) {
  using Int64 = std::numeric_limits<std::int64_t>;
  using Uint64 = std::numeric_limits<std::uint64_t>;
  // Variants are equal when they hold the same alternative and equal values, so an int64 of -7
  // would fail here.
  EXPECT_EQ(WrappedValue<google::protobuf::Int32Value>(-7), JsonFieldValue(std::int32_t{-7}));
  EXPECT_EQ(WrappedValue<google::protobuf::Int64Value>(Int64::min()), JsonFieldValue(Int64::min()));
  EXPECT_EQ(WrappedValue<google::protobuf::UInt32Value>(7u), JsonFieldValue(std::uint32_t{7}));
  EXPECT_EQ(WrappedValue<google::protobuf::UInt64Value>(Uint64::max()), JsonFieldValue(Uint64::max()));
  // 0.5 and 0.25 are exact in binary, so plain equality is enough.
  EXPECT_EQ(WrappedValue<google::protobuf::DoubleValue>(0.5), JsonFieldValue(0.5));
  EXPECT_EQ(WrappedValue<google::protobuf::FloatValue>(0.25f), JsonFieldValue(0.25f));
  EXPECT_EQ(WrappedValue<google::protobuf::BoolValue>(true), JsonFieldValue(true));
  EXPECT_EQ(WrappedValue<google::protobuf::StringValue>("a=\u00e9"), JsonFieldValue(std::string("a=\u00e9")));
  // Bytes come as their standard Base64 text, padding included.
  EXPECT_EQ(WrappedValue<google::protobuf::BytesValue>("a\xff"), JsonFieldValue(std::string("Yf8=")));
}

TEST(ReadJsonFieldValueTest, EnumerationsComeAsNumbersWithTheirType) {
  google::protobuf::Field field;
  field.set_kind(google::protobuf::Field::TYPE_STRING);
  // std::get throws if the variant holds another alternative, which fails the test.
  const auto value = std::get<EnumNumber>(ValueOf(field, "kind"));
  EXPECT_EQ(value.number, google::protobuf::Field::TYPE_STRING);
  EXPECT_EQ(value.type, google::protobuf::Field::Kind_descriptor());
  // A number the enumeration does not declare comes as it is.
  google::protobuf::Value null_value;
  // The raw number goes in through reflection, which also makes null_value the set member of its
  // oneof.
  null_value.GetReflection()->SetEnumValue(&null_value, null_value.GetDescriptor()->FindFieldByName("null_value"), 9);
  EXPECT_EQ(std::get<EnumNumber>(ValueOf(null_value, "null_value")).number, 9);
}

TEST(ReadJsonFieldValueTest, ListElementsAndMessagesByIndex) {
  google::protobuf::FieldMask mask;
  mask.add_paths("a");
  mask.add_paths("b");
  EXPECT_EQ(ValueOf(mask, "paths", 1), JsonFieldValue(std::string("b")));

  google::protobuf::ListValue list;
  list.add_values()->set_number_value(1);
  list.add_values()->set_string_value("two");
  // Comparing addresses shows that the pointer leads into the list and not to a copy.
  EXPECT_EQ(std::get<const Message*>(ValueOf(list, "values", 1)), &list.values(1));
  // A singular message field that is not set reads as its default instance.
  google::protobuf::Value value;
  EXPECT_EQ(std::get<const Message*>(ValueOf(value, "struct_value")), &google::protobuf::Struct::default_instance());
}

TEST(WriteJsonScalarTest, IntegersBooleansAndTexts) {
  JsonWriter out;
  out.BeginArray();
  WriteJsonScalar(out, std::int32_t{-1});
  WriteJsonScalar(out, std::numeric_limits<std::int64_t>::min());
  WriteJsonScalar(out, std::uint32_t{2});
  // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so its digits show that
  // neither was used on the way.
  WriteJsonScalar(out, std::numeric_limits<std::uint64_t>::max());
  WriteJsonScalar(out, false);
  WriteJsonScalar(out, std::string("a\"b"));
  out.EndArray();
  EXPECT_EQ(out.text(), R"([-1,-9223372036854775808,2,18446744073709551615,false,"a\"b"])");
}

}  // namespace
}  // namespace qavo
