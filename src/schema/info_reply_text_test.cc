/*
 * Holds InfoReplyText to the output of MessageText, the reference in these tests. RandomFiller
 * sets fields through reflection, so the main test needs no list of fields and notices one that
 * the hand-written printer lacks. The remaining tests fix cases that random filling reaches rarely
 * or not at all: empty parts, broken UTF-8 and unknown fields.
 */
#include "schema/info_reply_text.h"

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "common.pb.h"
#include "schema/message_text.h"

namespace qavo {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Fills the fields of messages through their descriptors, so that a field
// the schema gains is filled as well and must be printed alike.
class RandomFiller {
 public:
  explicit RandomFiller(std::uint32_t seed) : random_(seed) {}

  // Each field set or left at its zero value at random; `every` sets each.
  void Fill(Message& message, bool every = false) {
    // Calls itself for nested messages through SetValue and AddValue, so a message type that
    // contained itself would never end with `every` set.
    const auto& type = *message.GetDescriptor();
    for (int i = 0; i < type.field_count(); ++i) {
      const FieldDescriptor& field = *type.field(i);
      // Leaves out about one field in three, so that absent and present neighbours mix.
      if (!every && Chance(3)) continue;
      if (field.is_map()) {
        for (int n = Count(every); n > 0; --n) {
          // Reflection shows a map as a list of entry messages, whose key and value are filled
          // like other fields. The same key can therefore be added twice.
          Message& entry = *message.GetReflection()->AddMessage(&message, &field);
          Fill(entry, every);
        }
      } else if (field.is_repeated()) {
        for (int n = Count(every); n > 0; --n) AddValue(message, field, every);
      } else {
        SetValue(message, field, every);
      }
    }
  }

 private:
  bool Chance(int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(random_) == 0; }
  // Gives 0 to 3 elements, or 1 to 3 when each field has to appear.
  int Count(bool every) { return std::uniform_int_distribution<int>(every ? 1 : 0, 3)(random_); }

  // Half of the draws are the limits of the type, the rest lie between 1 and 100000. An unsigned
  // type's minimum is 0, which would not be printed, so 1 takes its place.
  template <typename T>
  T Number() {
    switch (std::uniform_int_distribution<int>(0, 3)(random_)) {
      case 0:
        return std::numeric_limits<T>::max();
      case 1:
        return std::numeric_limits<T>::min() == 0 ? T(1) : std::numeric_limits<T>::min();
      default:
        return std::uniform_int_distribution<T>(1, 100000)(random_);
    }
  }

  // Texts of plain letters, of bytes the printer escapes, and of UTF-8,
  // which it passes as it is.
  std::string Text(bool every) {
    // Each piece is a whole UTF-8 sequence. Proto3 parsing rejects strings that are not valid
    // UTF-8, and the main test sends its replies through the wire.
    static constexpr std::string_view kPieces[] = {"a",    "Zq9",  " ",        "\"",           "'", "\\", "\n", "\t",
                                                   "\x01", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "{", ":",  "0"};
    std::string text;
    for (int n = std::uniform_int_distribution<int>(every ? 1 : 0, 6)(random_); n > 0; --n) {
      text += kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(random_)];
    }
    return text;
  }

  // Going past the last declared value gives an unknown number as long as that value has the
  // highest one: Chance(2) adds 0 or 1, so the result is one or two above it.
  int EnumNumber(const FieldDescriptor& field) {
    const auto& type = *field.enum_type();
    // Mostly declared values, now and then one the schema does not know.
    if (Chance(4)) return type.value(type.value_count() - 1)->number() + 1 + Chance(2);
    // Starts at index 1, because the first value of a proto3 enumeration is zero and would not be
    // printed. The type must therefore declare at least two values.
    return type.value(std::uniform_int_distribution<int>(1, type.value_count() - 1)(random_))->number();
  }

  void SetValue(Message& message, const FieldDescriptor& field, bool every) {
    const Reflection& r = *message.GetReflection();
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return r.SetInt32(&message, &field, Number<std::int32_t>());
      case FieldDescriptor::CPPTYPE_INT64:
        return r.SetInt64(&message, &field, Number<std::int64_t>());
      case FieldDescriptor::CPPTYPE_UINT32:
        return r.SetUInt32(&message, &field, Number<std::uint32_t>());
      case FieldDescriptor::CPPTYPE_UINT64:
        return r.SetUInt64(&message, &field, Number<std::uint64_t>());
      case FieldDescriptor::CPPTYPE_BOOL:
        return r.SetBool(&message, &field, true);
      case FieldDescriptor::CPPTYPE_STRING:
        return r.SetString(&message, &field, Text(every));
      case FieldDescriptor::CPPTYPE_ENUM:
        return r.SetEnumValue(&message, &field, EnumNumber(field));
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // MutableMessage makes the field present even if the filling then sets nothing, which
        // gives the "{ }" form.
        return Fill(*r.MutableMessage(&message, &field), every);
      default:
        // A field type new to the schema fails loudly here instead of staying unfilled and so
        // untested.
        FAIL() << "no random values for the type of " << field.full_name();
    }
  }

  void AddValue(Message& message, const FieldDescriptor& field, bool every) {
    const Reflection& r = *message.GetReflection();
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_UINT32:
        return r.AddUInt32(&message, &field, Number<std::uint32_t>());
      case FieldDescriptor::CPPTYPE_STRING:
        return r.AddString(&message, &field, Text(every));
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return Fill(*r.AddMessage(&message, &field), every);
      default:
        FAIL() << "no random lists for the type of " << field.full_name();
    }
  }

  std::mt19937 random_;
};

TEST(InfoReplyTextTest, EqualsTheGeneralPrinterOnRandomReplies) {
  // The fixed seed repeats the same replies on each run with the same library, so a failing index
  // can be looked up again.
  RandomFiller filler(20240613);
  for (int i = 0; i < 3000; ++i) {
    yorngrpc::InfoReply built;
    // Replies 0, 10, 20 and so on, 300 of the 3000, have each field set.
    filler.Fill(built, /*every=*/i % 10 == 0);
    // As received: through the wire, where a map key that comes twice
    // keeps its last value.
    yorngrpc::InfoReply reply;
    ASSERT_TRUE(reply.ParseFromString(built.SerializeAsString()));
    ASSERT_EQ(InfoReplyText(reply), MessageText(reply)) << "reply " << i;
  }
}

TEST(InfoReplyTextTest, EqualsTheGeneralPrinterOnEmptyReplyAndEmptyParts) {
  yorngrpc::InfoReply reply;
  EXPECT_EQ(InfoReplyText(reply), "");
  reply.add_qcus();
  reply.mutable_hdf();
  reply.mutable_qcuof();
  (*reply.mutable_platform_attributes())[""] = "";
  // Empty scalars vanish inside the messages, but a map entry shows its key and value even when
  // both are empty.
  EXPECT_EQ(InfoReplyText(reply), "qcus { } hdf { } qcuof { } platform_attributes { key: \"\" value: \"\" }");
  EXPECT_EQ(InfoReplyText(reply), MessageText(reply));
}

TEST(InfoReplyTextTest, PassesBytesOfBrokenUtf8AsTheGeneralPrinterDoes) {
  yorngrpc::InfoReply reply;
  // These bytes are set directly, as parsing would refuse them. 0xff never occurs in UTF-8, and
  // 0xc3 opens a sequence that is cut short. The version needs no escapes and is copied, while the
  // line break in the map value sends that text through the escaping branch.
  reply.set_yorn_version("1.0\xff\xc3");
  (*reply.mutable_platform_attributes())["\xfe"] = "\x80\n";
  EXPECT_EQ(InfoReplyText(reply), MessageText(reply));
}

TEST(InfoReplyTextTest, LeavesRepliesWithUnknownFieldsToTheGeneralPrinter) {
  const auto with_unknown = [](Message& message) {
    // Field number 99 with the value 5 stands for a field of a newer schema; the text form shows
    // it as "99: 5".
    message.GetReflection()->MutableUnknownFields(&message)->AddVarint(99, 5);
  };
  // One reply for each place that is searched for unknown fields: the reply itself, an
  // accelerator, hdf and qcuof.
  yorngrpc::InfoReply top;
  top.set_yorn_version("1.0");
  with_unknown(top);
  yorngrpc::InfoReply in_qcu;
  with_unknown(*in_qcu.add_qcus());
  yorngrpc::InfoReply in_hdf;
  with_unknown(*in_hdf.mutable_hdf());
  yorngrpc::InfoReply in_qcuof;
  with_unknown(*in_qcuof.mutable_qcuof());
  for (const auto* reply : {&top, &in_qcu, &in_hdf, &in_qcuof}) {
    EXPECT_EQ(InfoReplyText(*reply), MessageText(*reply));
    // Equality alone would also hold if both printers dropped the field, so its presence is
    // checked too.
    EXPECT_NE(InfoReplyText(*reply).find("99: 5"), std::string::npos) << InfoReplyText(*reply);
  }
}

}  // namespace
}  // namespace qavo
