/*
 * Writes protobuf messages as JSON in two forms. CanonicalJsonLine leaves the work to protobuf's
 * own converter. WriteCanonicalJson and CanonicalJsonReply use CanonicalWriter, which walks the
 * descriptor and writes unset fields too, under their schema names. The writer reads each value
 * with ReadJsonFieldValue and passes it to WriteJsonFieldValue together with itself, so that
 * messages, enumerations, wide integers and floating-point values come back to its public methods.
 * The first error stops the walk and is returned through every level.
 */
#include "schema/canonical_json.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/text/json_writer.h"
#include "schema/json_field_value.h"

namespace qavo {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr std::string_view kCanonicalTimestampType = "google.protobuf.Timestamp";

// A map key as the mapping orders it: integers by value, texts and booleans
// by their text.
using CanonicalMapKey = std::variant<std::int64_t, std::uint64_t, std::string>;

// Keys of one map share a type and so land in the same alternative of the variant, which lets the
// sort compare their values: 9 comes before 10, where texts would put "10" first. The index -1
// reads the key as a singular field.
CanonicalMapKey CanonicalKeyOf(const Message& entry) {
  return std::visit(
      []<typename Key>(const Key& key) -> CanonicalMapKey {
        if constexpr (std::is_same_v<Key, bool>) {
          return std::string(key ? "true" : "false");
        } else if constexpr (std::is_same_v<Key, std::string>) {
          return key;
        } else if constexpr (std::is_integral_v<Key> && std::is_signed_v<Key>) {
          return std::int64_t{key};
        } else if constexpr (std::is_integral_v<Key>) {
          return std::uint64_t{key};
        } else {
          return std::string();  // no other type may key a map
        }
      },
      ReadJsonFieldValue(entry, *entry.GetDescriptor()->map_key(), -1));
}

std::string CanonicalKeyText(const CanonicalMapKey& key) {
  return std::visit(
      [](const auto& value) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
          return value;
        } else {
          return std::to_string(value);
        }
      },
      key);
}

// Holds a reference to the caller's JsonWriter, which must outlive it. After an error the objects
// and arrays already begun stay open, so the output is not complete JSON.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(JsonWriter& out) : out_(out) {}

  Result<void> WriteMessage(const Message& message) {
    const Descriptor& type = *message.GetDescriptor();
    // Comes before BeginObject because a timestamp is written as a single text, not as an object.
    if (type.full_name() == kCanonicalTimestampType) return WriteTimestamp(message);
    const Reflection& reflection = *message.GetReflection();
    out_.BeginObject();
    for (int i = 0; i < type.field_count(); ++i) {
      // An optional proto3 field sits in a synthetic oneof, which real_containing_oneof ignores,
      // so it is not skipped when unset.
      const FieldDescriptor& field = *type.field(i);
      // Of a oneof only the member that is set is written.
      if (field.real_containing_oneof() != nullptr && !reflection.HasField(message, &field)) continue;
      out_.Key(field.name());
      // Maps are tested first because a map field also counts as repeated.
      Result<void> written = field.is_map()        ? WriteMap(message, field)
                             : field.is_repeated() ? WriteList(message, field)
                                                   : WriteSingular(message, field);
      if (!written) return written;
    }
    out_.EndObject();
    return {};
  }

  // The values the reply form writes its own way (see WriteJsonFieldValue).
  // 64-bit integers are decimal texts: JSON numbers cannot hold them all.
  template <typename Integer>
  void WriteWideInteger(Integer value) {
    out_.String(std::to_string(value));
  }

  // By the name of its value, or its number when the enumeration declares
  // none.
  void WriteEnum(EnumNumber value) {
    if (const auto* declared = value.type->FindValueByNumber(value.number)) {
      out_.String(declared->name());
    } else {
      out_.Int(value.number);
    }
  }

  // The mapping writes the values that JSON numbers cannot hold as texts.
  template <typename Float>
  Result<void> WriteFloating(Float value) {
    if (std::isnan(value)) {
      out_.String("NaN");
    } else if (std::isinf(value)) {
      out_.String(value > 0 ? "Infinity" : "-Infinity");
    } else if constexpr (std::is_same_v<Float, float>) {
      // A float keeps its own call: widened to double, 0.1f becomes 0.10000000149011612.
      out_.Float(value);
    } else {
      out_.Double(value);
    }
    return {};
  }

 private:
  Result<void> WriteSingular(const Message& message, const FieldDescriptor& field) {
    // An unset message becomes null instead of an object of defaults, which also ends the walk for
    // a type that contains itself. Other fields have no such case and go on to be written with
    // their value.
    if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !message.GetReflection()->HasField(message, &field)) {
      out_.Null();
      return {};
    }
    return WriteValue(message, field, -1);
  }

  Result<void> WriteList(const Message& message, const FieldDescriptor& field) {
    out_.BeginArray();
    const int size = message.GetReflection()->FieldSize(message, &field);
    for (int i = 0; i < size; ++i) {
      if (auto written = WriteValue(message, field, i); !written) return written;
    }
    out_.EndArray();
    return {};
  }

  Result<void> WriteMap(const Message& message, const FieldDescriptor& field) {
    const Reflection& reflection = *message.GetReflection();
    // The pointers refer to entries inside the message, which stays unchanged while they are in
    // use.
    std::vector<std::pair<CanonicalMapKey, const Message*>> entries;
    for (int i = 0; i < reflection.FieldSize(message, &field); ++i) {
      const Message& entry = reflection.GetRepeatedMessage(message, &field, i);
      entries.emplace_back(CanonicalKeyOf(entry), &entry);
    }
    // Reflection gives map entries in no fixed order, so sorting is what makes equal maps produce
    // equal text.
    std::ranges::sort(entries, {}, &std::pair<CanonicalMapKey, const Message*>::first);
    const FieldDescriptor& value_field = *field.message_type()->map_value();
    out_.BeginObject();
    for (const auto& [key, entry] : entries) {
      out_.Key(CanonicalKeyText(key));
      // Bypasses the null check of WriteSingular: a map value that is an empty message is written
      // as a message, not as null.
      if (auto written = WriteValue(*entry, value_field, -1); !written) return written;
    }
    out_.EndObject();
    return {};
  }

  // Writes the singular field `field` (index -1) or element `index` of the
  // list `field`.
  Result<void> WriteValue(const Message& message, const FieldDescriptor& field, int index) {
    return WriteJsonFieldValue(out_, *this, ReadJsonFieldValue(message, field, index));
  }

  Result<void> WriteTimestamp(const Message& message) {
    using google::protobuf::util::TimeUtil;
    const Reflection& r = *message.GetReflection();
    const Descriptor& type = *message.GetDescriptor();
    google::protobuf::Timestamp timestamp;
    // Fields are read by number through reflection, which also works when the message is not an
    // instance of the generated Timestamp class.
    timestamp.set_seconds(r.GetInt64(message, type.FindFieldByNumber(1)));
    timestamp.set_nanos(r.GetInt32(message, type.FindFieldByNumber(2)));
    // Nanoseconds count forward even before 1970: half a second before the epoch is -1 seconds and
    // 500000000 nanoseconds, so a negative count is refused.
    if (timestamp.seconds() < TimeUtil::kTimestampMinSeconds || timestamp.seconds() > TimeUtil::kTimestampMaxSeconds ||
        timestamp.nanos() < 0 || timestamp.nanos() > 999'999'999) {
      return Fail(Error(fmt::format("json: timestamp {}s {}ns is outside the years 1 to 9999", timestamp.seconds(),
                                    timestamp.nanos())));
    }
    out_.String(TimeUtil::ToString(timestamp));
    return {};
  }

  JsonWriter& out_;
};

}  // namespace

Result<std::string> CanonicalJsonLine(const google::protobuf::Message& message) {
  // A message of our own with nothing set writes no field: most requests of
  // the listings. The well-known types map even their empty form to a value
  // of their own ("0s", "1970-01-01T00:00:00Z", ...).
  if (message.GetDescriptor()->well_known_type() == google::protobuf::Descriptor::WELLKNOWNTYPE_UNSPECIFIED &&
      message.ByteSizeLong() == 0) {
    return std::string("{}");
  }
  std::string json;
  // Conversion can fail for content that has no JSON form, such as a timestamp out of range.
  const auto status = google::protobuf::util::MessageToJsonString(message, &json);
  if (!status.ok()) return Fail(Error("json: " + status.message().ToString()));
  return json;
}

Result<void> WriteCanonicalJson(JsonWriter& writer, const google::protobuf::Message& message) {
  return CanonicalWriter(writer).WriteMessage(message);
}

Result<std::string> CanonicalJsonReply(const google::protobuf::Message& message) {
  JsonWriter writer = JsonWriter::Indented("    ");
  // On failure the local writer is dropped with its partial text, so the caller receives either a
  // whole document or an error.
  if (auto written = WriteCanonicalJson(writer, message); !written) return Fail(written.error());
  return std::move(writer).Take();
}

}  // namespace qavo
