/*
 * Compiles textual omit paths and an optional JSON reply into a form that can be applied to
 * protobuf messages through reflection. Compile does all the checking: it parses the replacement
 * and has CompilePath turn each path into steps of field descriptors, failing at the first thing
 * the reply type does not bear out. Apply then reports no errors: it copies the replacement over
 * the reply and runs Omit for each path in the order given. Omit recurses one step per call, from
 * the reply down to the part the last step names.
 */
#include "yorn-sim/control/reply_shape.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

namespace qavo::yornsim {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The text a scalar field of `message` is compared by.
std::string FieldText(const Message& message, const FieldDescriptor& field) {
  // Reflection getters are typed, and calling one that does not fit the field is a fatal error in
  // protobuf, hence a case per type. An unset field reads as its default, so a selector such as
  // qcu_hw_id=0 also matches an element that never set it.
  const auto& reflection = *message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(reflection.GetInt32(message, &field));
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(reflection.GetInt64(message, &field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(reflection.GetUInt32(message, &field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(reflection.GetUInt64(message, &field));
    case FieldDescriptor::CPPTYPE_BOOL:
      return reflection.GetBool(message, &field) ? "true" : "false";
    case FieldDescriptor::CPPTYPE_STRING:
      return reflection.GetString(message, &field);
    case FieldDescriptor::CPPTYPE_ENUM:
      return std::to_string(reflection.GetEnumValue(message, &field));
    default:
      return {};
  }
}

// Keeps selectors to fields FieldText has a text for; its default case would give a floating-point
// or message field an empty one.
bool Selectable(const FieldDescriptor& field) {
  return !field.is_repeated() && field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE &&
         field.cpp_type() != FieldDescriptor::CPPTYPE_FLOAT && field.cpp_type() != FieldDescriptor::CPPTYPE_DOUBLE;
}

// An enumeration value given by its name is compared by its number.
std::string SelectorValue(const FieldDescriptor& field, std::string value) {
  // Runs while compiling, so Matches needs only a string comparison. Text that is no declared name
  // passes through unchanged, which is how a number is accepted; it must be written as
  // std::to_string writes it, "2" and not "02".
  if (field.cpp_type() != FieldDescriptor::CPPTYPE_ENUM) return value;
  const auto* named = field.enum_type()->FindValueByName(value);
  return named == nullptr ? value : std::to_string(named->number());
}

// The message type a step leads into: a message field's, a map's value's or
// a repeated message field's elements'.
const Descriptor* InnerType(const FieldDescriptor& field) {
  // Maps must be tested first: a map field is itself a repeated message field, of key and value
  // entries, and the last line would lead into the entry instead of its value. Null tells
  // CompilePath that no step may follow.
  if (field.is_map()) {
    const FieldDescriptor* value = field.message_type()->map_value();
    return value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? value->message_type() : nullptr;
  }
  return field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? field.message_type() : nullptr;
}

}  // namespace

// Defined here because destroying `replacement_` needs the complete Message type, which the header
// only declares.
ReplyShape::~ReplyShape() = default;

Result<std::shared_ptr<const ReplyShape>> ReplyShape::Compile(const Descriptor& reply_type,
                                                              const ReplyShapeSpec& spec) {
  std::shared_ptr<ReplyShape> shape(new ReplyShape());
  shape->acknowledge_only_ = spec.acknowledge_only;
  if (!spec.reply.empty()) {
    // The generated factory knows the message types linked into the program, so `reply_type` must
    // be one of them. It keeps ownership of the prototype; the shape owns the new message made
    // from it.
    const Message* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(&reply_type);
    shape->replacement_.reset(prototype->New());
    auto parsed = google::protobuf::util::JsonStringToMessage(spec.reply, shape->replacement_.get());
    if (!parsed.ok()) {
      return Fail(Error(fmt::format("reply is no {}: {}", reply_type.name(), std::string(parsed.message()))));
    }
  }
  for (const std::string& text : spec.omit) {
    auto path = CompilePath(reply_type, text);
    if (!path) return Fail(Error(fmt::format("omit \"{}\": {}", text, path.error().message())));
    shape->omit_.push_back(std::move(*path));
  }
  return std::shared_ptr<const ReplyShape>(std::move(shape));
}

// Each turn reads one step starting at `at` and looks its name up in `type`. For
// "qcus[qcu_hw_id=2]" the name ends at 4, the bracket closes at 16 and `at` becomes 17, the text's
// length, which ends the path with one step.
Result<ReplyShape::Path> ReplyShape::CompilePath(const Descriptor& reply_type, const std::string& text) {
  Path path;
  const Descriptor* type = &reply_type;
  size_t at = 0;
  while (true) {
    // `type` is null only after a step has been pushed, so `path.back()` exists.
    if (type == nullptr) return Fail(Error(fmt::format("{} has no fields", path.back().field->name())));
    size_t end = text.find_first_of(".[", at);
    std::string name = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const FieldDescriptor* field = type->FindFieldByName(name);
    if (field == nullptr) return Fail(Error(fmt::format("{} has no field {}", type->name(), name)));
    Step step{field, std::nullopt};
    at = end;
    if (at != std::string::npos && text[at] == '[') {
      // The selector runs to the first ], so its value may hold a dot but not a closing bracket.
      size_t close = text.find(']', at);
      if (close == std::string::npos) return Fail(Error("a selector has no closing ]"));
      std::string selector = text.substr(at + 1, close - at - 1);
      at = close + 1;
      if (field->is_map()) {
        const FieldDescriptor* key = field->message_type()->map_key();
        step.selector = Selector{key, SelectorValue(*key, selector)};
      } else if (field->is_repeated() && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        // Splitting at the first = leaves later ones to the value.
        size_t equals = selector.find('=');
        if (equals == std::string::npos) return Fail(Error(fmt::format("select elements of {} by field=value", name)));
        const FieldDescriptor* by = field->message_type()->FindFieldByName(selector.substr(0, equals));
        if (by == nullptr || !Selectable(*by)) {
          return Fail(Error(fmt::format("{} cannot be selected by {}", name, selector.substr(0, equals))));
        }
        step.selector = Selector{by, SelectorValue(*by, selector.substr(equals + 1))};
      } else {
        return Fail(Error(fmt::format("{} has no entries to select", name)));
      }
      if (at < text.size() && text[at] != '.') return Fail(Error("a selector must end its step"));
    }
    path.push_back(step);
    // A bare name ends the text with npos, a selector with the text's length. A trailing dot ends
    // neither way: the next turn looks up an empty name and fails.
    if (at == std::string::npos || at >= text.size()) return path;
    ++at;  // the '.'
    type = InnerType(*field);
  }
}

bool ReplyShape::Matches(const Message& element, const Selector& selector) {
  return FieldText(element, *selector.field) == selector.value;
}

void ReplyShape::Omit(Message& message, const Path& path, size_t step) {
  const Step& here = path[step];
  const FieldDescriptor& field = *here.field;
  const auto& reflection = *message.GetReflection();
  bool last = step + 1 == path.size();
  if (!field.is_repeated()) {
    if (last) {
      reflection.ClearField(&message, &field);
    } else if (reflection.HasField(message, &field)) {
      Omit(*reflection.MutableMessage(&message, &field), path, step + 1);
    }
    return;
  }
  if (last && !here.selector) {
    reflection.ClearField(&message, &field);
    return;
  }
  int size = reflection.FieldSize(message, &field);
  if (!last) {
    for (int i = 0; i < size; ++i) {
      Message& element = *reflection.MutableRepeatedMessage(&message, &field, i);
      if (here.selector && !Matches(element, *here.selector)) continue;
      Message* inner = &element;
      // The elements of a map field are its entries, so the next step has to start from the
      // entry's value. CompilePath has made sure that the value is a message.
      if (field.is_map()) {
        const FieldDescriptor* value = field.message_type()->map_value();
        inner = element.GetReflection()->MutableMessage(&element, value);
      }
      Omit(*inner, path, step + 1);
    }
    return;
  }
  // Leave out the matching elements, keeping the others in their order.
  int kept = 0;
  // Swaps each kept element down to position `kept`, so the matching ones gather at the end for
  // removal. With elements 0, 1, 2 and 1 matching, 2 is swapped into position 1 and one RemoveLast
  // follows. The selector is present here, since a last step without one has returned above.
  for (int i = 0; i < size; ++i) {
    if (Matches(reflection.GetRepeatedMessage(message, &field, i), *here.selector)) continue;
    if (kept != i) reflection.SwapElements(&message, &field, kept, i);
    ++kept;
  }
  while (reflection.FieldSize(message, &field) > kept) reflection.RemoveLast(&message, &field);
}

// The replacement comes first so that paths also trim it. It is copied, not moved, because one
// shape may be applied to many replies.
void ReplyShape::Apply(Message& reply) const {
  if (replacement_) reply.CopyFrom(*replacement_);
  for (const Path& path : omit_) Omit(reply, path, 0);
}

}  // namespace qavo::yornsim
