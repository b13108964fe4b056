#include "schema/canonical_json.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/strutil.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_writer.h"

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

CanonicalMapKey CanonicalKeyOf(const Message& entry) {
  const FieldDescriptor* key = entry.GetDescriptor()->map_key();
  const Reflection& r = *entry.GetReflection();
  switch (key->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return std::int64_t{r.GetInt32(entry, key)};
    case FieldDescriptor::CPPTYPE_INT64:
      return r.GetInt64(entry, key);
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::uint64_t{r.GetUInt32(entry, key)};
    case FieldDescriptor::CPPTYPE_UINT64:
      return r.GetUInt64(entry, key);
    case FieldDescriptor::CPPTYPE_BOOL:
      return std::string(r.GetBool(entry, key) ? "true" : "false");
    default:
      return r.GetString(entry, key);
  }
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

class CanonicalWriter {
 public:
  explicit CanonicalWriter(JsonWriter& out) : out_(out) {}

  Result<void> WriteMessage(const Message& message) {
    const Descriptor& type = *message.GetDescriptor();
    if (type.full_name() == kCanonicalTimestampType) return WriteTimestamp(message);
    const Reflection& reflection = *message.GetReflection();
    out_.BeginObject();
    for (int i = 0; i < type.field_count(); ++i) {
      const FieldDescriptor& field = *type.field(i);
      // Of a oneof only the member that is set is written.
      if (field.real_containing_oneof() != nullptr && !reflection.HasField(message, &field)) continue;
      out_.Key(field.name());
      Result<void> written = field.is_map()        ? WriteMap(message, field)
                             : field.is_repeated() ? WriteList(message, field)
                                                   : WriteSingular(message, field);
      if (!written) return written;
    }
    out_.EndObject();
    return {};
  }

 private:
  Result<void> WriteSingular(const Message& message, const FieldDescriptor& field) {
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
    std::vector<std::pair<CanonicalMapKey, const Message*>> entries;
    for (int i = 0; i < reflection.FieldSize(message, &field); ++i) {
      const Message& entry = reflection.GetRepeatedMessage(message, &field, i);
      entries.emplace_back(CanonicalKeyOf(entry), &entry);
    }
    std::ranges::sort(entries, {}, &std::pair<CanonicalMapKey, const Message*>::first);
    const FieldDescriptor& value_field = *field.message_type()->map_value();
    out_.BeginObject();
    for (const auto& [key, entry] : entries) {
      out_.Key(CanonicalKeyText(key));
      if (auto written = WriteValue(*entry, value_field, -1); !written) return written;
    }
    out_.EndObject();
    return {};
  }

  // Writes the singular field `field` (index -1) or element `index` of the
  // list `field`.
  Result<void> WriteValue(const Message& message, const FieldDescriptor& field, int index) {
    const Reflection& r = *message.GetReflection();
    const bool single = index < 0;
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        out_.Int(single ? r.GetInt32(message, &field) : r.GetRepeatedInt32(message, &field, index));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        out_.Uint(single ? r.GetUInt32(message, &field) : r.GetRepeatedUInt32(message, &field, index));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        out_.String(std::to_string(single ? r.GetInt64(message, &field) : r.GetRepeatedInt64(message, &field, index)));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        out_.String(
            std::to_string(single ? r.GetUInt64(message, &field) : r.GetRepeatedUInt64(message, &field, index)));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_.Bool(single ? r.GetBool(message, &field) : r.GetRepeatedBool(message, &field, index));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        WriteFloating(single ? r.GetDouble(message, &field) : r.GetRepeatedDouble(message, &field, index));
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        WriteFloating(single ? r.GetFloat(message, &field) : r.GetRepeatedFloat(message, &field, index));
        break;
      case FieldDescriptor::CPPTYPE_ENUM: {
        const int number = single ? r.GetEnumValue(message, &field) : r.GetRepeatedEnumValue(message, &field, index);
        if (const auto* value = field.enum_type()->FindValueByNumber(number)) {
          out_.String(value->name());
        } else {
          out_.Int(number);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        const std::string text = single ? r.GetString(message, &field) : r.GetRepeatedString(message, &field, index);
        if (field.type() == FieldDescriptor::TYPE_BYTES) {
          std::string encoded;
          google::protobuf::Base64Escape(text, &encoded);
          out_.String(encoded);
        } else {
          out_.String(text);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return WriteMessage(single ? r.GetMessage(message, &field) : r.GetRepeatedMessage(message, &field, index));
    }
    return {};
  }

  // The mapping writes the values that JSON numbers cannot hold as texts.
  template <typename Float>
  void WriteFloating(Float value) {
    if (std::isnan(value)) {
      out_.String("NaN");
    } else if (std::isinf(value)) {
      out_.String(value > 0 ? "Infinity" : "-Infinity");
    } else if constexpr (std::is_same_v<Float, float>) {
      out_.Float(value);
    } else {
      out_.Double(value);
    }
  }

  Result<void> WriteTimestamp(const Message& message) {
    using google::protobuf::util::TimeUtil;
    const Reflection& r = *message.GetReflection();
    const Descriptor& type = *message.GetDescriptor();
    google::protobuf::Timestamp timestamp;
    timestamp.set_seconds(r.GetInt64(message, type.FindFieldByNumber(1)));
    timestamp.set_nanos(r.GetInt32(message, type.FindFieldByNumber(2)));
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
  std::string json;
  const auto status = google::protobuf::util::MessageToJsonString(message, &json);
  if (!status.ok()) return Fail(Error("json: " + status.message().ToString()));
  return json;
}

Result<void> WriteCanonicalJson(JsonWriter& writer, const google::protobuf::Message& message) {
  return CanonicalWriter(writer).WriteMessage(message);
}

Result<std::string> CanonicalJsonReply(const google::protobuf::Message& message) {
  JsonWriter writer = JsonWriter::Indented("    ");
  if (auto written = WriteCanonicalJson(writer, message); !written) return Fail(written.error());
  return std::move(writer).Take();
}

}  // namespace qavo
