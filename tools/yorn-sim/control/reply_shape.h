// What a fault rule makes of the replies of one method: the reply replaced
// by a given one, parts of it left out, or the call acknowledged without
// doing what it asks. This puts a client in front of replies that are
// well-formed on the wire but miss what it relies on.
//
// Parts to leave out are named by paths over the reply's fields:
//
//   path     := step ("." step)*
//   step     := field | field "[" selector "]"
//   selector := key (of a map field) | field "=" value (of the elements of a
//               repeated message field)
//
// The last step names what is left out: a field (cleared), or the matching
// entries or elements of a map or repeated field. Earlier steps lead into a
// message field (when it is set), or into every entry or element, or the
// matching ones. Values are compared as text; an enumeration value matches
// its name or its number. For example, "gw_links" leaves out a gateway
// status's links, "sync.ports[S1]" one sync port, "qcus[qcu_hw_id=2]" a QCU
// of a QCU status and "qcus.links[id=0B]" link 0B of every QCU.
//
// Thread-safety: a compiled shape is immutable and may be applied from any
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace qavo::yornsim {

// A reply shape as a fault rule states it.
struct ReplyShapeSpec {
  // Paths of the parts to leave out of the reply.
  std::vector<std::string> omit;
  // The reply in the protocol buffers JSON mapping; empty for the machine's
  // own reply.
  std::string reply;
  // Answer without doing what the call asks: the machine's state does not
  // change, and the reply is empty unless `reply` gives one.
  bool acknowledge_only = false;

  bool empty() const { return omit.empty() && reply.empty() && !acknowledge_only; }
  friend bool operator==(const ReplyShapeSpec&, const ReplyShapeSpec&) = default;
};

class ReplyShape {
 public:
  // Checks `spec` against the reply type and prepares it.
  static Result<std::shared_ptr<const ReplyShape>> Compile(const google::protobuf::Descriptor& reply_type,
                                                           const ReplyShapeSpec& spec);
  ~ReplyShape();

  bool acknowledge_only() const { return acknowledge_only_; }
  // Replaces and trims `reply`, which must be of the compiled reply type.
  void Apply(google::protobuf::Message& reply) const;

 private:
  // An entry or element of a map or repeated field: the one whose key (or
  // whose field `field`) reads as `value`.
  struct Selector {
    const google::protobuf::FieldDescriptor* field;
    std::string value;
  };
  struct Step {
    const google::protobuf::FieldDescriptor* field;
    std::optional<Selector> selector;
  };
  using Path = std::vector<Step>;

  ReplyShape() = default;
  static Result<Path> CompilePath(const google::protobuf::Descriptor& reply_type, const std::string& text);
  static bool Matches(const google::protobuf::Message& element, const Selector& selector);
  static void Omit(google::protobuf::Message& message, const Path& path, size_t step);

  std::unique_ptr<google::protobuf::Message> replacement_;
  std::vector<Path> omit_;
  bool acknowledge_only_ = false;
};

}  // namespace qavo::yornsim
