/*
 * Writes an InfoReply as one line of text by naming its fields in a fixed order. InfoReplyText
 * first looks for unknown fields and hands such a reply to MessageText whole. Otherwise it passes
 * a TextLine from field to field, with AppendQcu and AppendAttributes adding the repeated parts,
 * and finally takes the text out of it. The result has to equal MessageText's byte for byte, so
 * order, blanks and escapes all matter.
 */
#include "schema/info_reply_text.h"

#include <google/protobuf/stubs/strutil.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common.pb.h"
#include "schema/enum_text.h"
#include "schema/message_text.h"

namespace qavo {
namespace {

// Builds the one-line text: every field followed by a blank, which the
// caller drops at the end as MessageText does.
class TextLine {
 public:
  // The size is only a reservation that saves regrowing; a longer text still fits. For three
  // accelerators the caller asks for 512 + 256 * 3 = 1280 bytes.
  explicit TextLine(std::size_t expected) { out_.reserve(expected); }

  // Ends the line's use by moving the text out. An empty reply has no trailing blank to drop, and
  // pop_back on an empty string is undefined.
  std::string Take() && {
    if (!out_.empty()) out_.pop_back();
    return std::move(out_);
  }

  // Scalars leave out their zero value, as the printer does for fields
  // without presence.
  void Text(std::string_view name, const std::string& value) {
    if (!value.empty()) QuotedField(name, value);
  }
  template <typename Number>
  void Integer(std::string_view name, Number value) {
    if (value == 0) return;
    Name(name);
    // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20
    // characters, so the conversion cannot run out of room. It writes no terminating zero, hence
    // the append by end pointer.
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    out_.push_back(' ');
  }
  void Bool(std::string_view name, bool value) {
    if (!value) return;
    Name(name);
    out_.append("true ");
  }
  template <typename Enum>
  void EnumValue(std::string_view name, Enum value) {
    if (value == 0) return;
    Name(name);
    // A number the schema does not declare is printed as digits, as in "platform: 7 ".
    out_.append(EnumText(value));
    out_.push_back(' ');
  }

  // Needs a matching Close. A message without printed fields comes out as "hdf { } ", and no colon
  // follows the name.
  void Open(std::string_view name) {
    out_.append(name);
    out_.append(" { ");
  }
  void Close() { out_.append("} "); }

  // A text field printed whatever its value, as map entries' are.
  void QuotedField(std::string_view name, const std::string& value) {
    Name(name);
    out_.push_back('"');
    // Most of the cost of escaping is avoided for plain texts, which are copied as they are.
    if (NeedsEscapes(value)) {
      out_.append(google::protobuf::strings::Utf8SafeCEscape(value));
    } else {
      out_.append(value);
    }
    out_.append("\" ");
  }

 private:
  void Name(std::string_view name) {
    out_.append(name);
    out_.append(": ");
  }

  // Whether the printer escapes any byte of `value`: a control character,
  // a quote or a backslash. Bytes from 0x80 on pass as they are.
  static bool NeedsEscapes(std::string_view value) {
    // Where char is signed, a byte such as 0xc3 is negative and would pass for a control character
    // without the cast.
    return std::ranges::any_of(value, [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '\\';
    });
  }

  std::string out_;
};

// Called once per accelerator, so each gets its own "qcus { ... }" block, even when its fields are
// all zero.
void AppendQcu(TextLine& line, const yorngrpc::QCUDescription& qcu) {
  line.Open("qcus");
  line.Integer("qcu_hw_id", qcu.qcu_hw_id());
  line.Text("pci_id", qcu.pci_id());
  line.Integer("zrda_id", qcu.zrda_id());
  line.Text("firmware_version", qcu.firmware_version());
  line.Bool("online", qcu.online());
  line.Text("arch_name", qcu.arch_name());
  line.Integer("arch_id", qcu.arch_id());
  line.Text("qcu_id_attr", qcu.qcu_id_attr());
  line.Integer("num_tiles", qcu.num_tiles());
  line.Text("silicon_id", qcu.silicon_id());
  line.Close();
}

// Map entries come in ascending key order, each with its key and value.
void AppendAttributes(TextLine& line, const google::protobuf::Map<std::string, std::string>& attributes) {
  // Sorts pointers rather than copies of the texts. Protobuf maps iterate in no fixed order, so
  // without the sort equal replies could print differently.
  std::vector<const google::protobuf::MapPair<std::string, std::string>*> entries;
  entries.reserve(attributes.size());
  for (const auto& entry : attributes) entries.push_back(&entry);
  // The return type is spelled out so that the projection yields a reference; a plain lambda would
  // copy the key at each comparison.
  std::ranges::sort(entries, {}, [](const auto* entry) -> const std::string& { return entry->first; });
  for (const auto* entry : entries) {
    line.Open("platform_attributes");
    line.QuotedField("key", entry->first);
    line.QuotedField("value", entry->second);
    line.Close();
  }
}

bool HasUnknownFields(const google::protobuf::Message& message) {
  return !message.GetReflection()->GetUnknownFields(message).empty();
}

// Unknown fields are kept by the message they arrived in, so the nested messages are asked as well
// as the reply.
bool HoldsUnknownFields(const yorngrpc::InfoReply& reply) {
  if (HasUnknownFields(reply)) return true;
  if (reply.has_hdf() && HasUnknownFields(reply.hdf())) return true;
  if (reply.has_qcuof() && HasUnknownFields(reply.qcuof())) return true;
  return std::ranges::any_of(reply.qcus(), HasUnknownFields);
}

}  // namespace

std::string InfoReplyText(const yorngrpc::InfoReply& reply) {
  // Must come before any writing, because the code below names known fields only and would drop
  // the others silently.
  if (HoldsUnknownFields(reply)) return MessageText(reply);
  // About the size of a full description with this many accelerators.
  TextLine line(512 + 256 * static_cast<std::size_t>(reply.qcus_size()));
  line.Text("yorn_version", reply.yorn_version());
  line.Text("host_runtime_version", reply.host_runtime_version());
  line.Text("manufacturer", reply.manufacturer());
  line.EnumValue("platform", reply.platform());
  line.EnumValue("discovery_mode", reply.discovery_mode());
  for (const auto& qcu : reply.qcus()) AppendQcu(line, qcu);
  // Presence decides here, not content: an hdf that is set but empty still prints its braces.
  if (reply.has_hdf()) {
    line.Open("hdf");
    line.Text("version", reply.hdf().version());
    line.Text("hash", reply.hdf().hash());
    line.Close();
  }
  if (reply.has_qcuof()) {
    line.Open("qcuof");
    line.Text("server_version", reply.qcuof().server_version());
    line.Close();
  }
  line.Text("board_serial_number", reply.board_serial_number());
  line.Text("part_number", reply.part_number());
  line.Text("gwsw_version", reply.gwsw_version());
  line.Text("qcu_driver_version", reply.qcu_driver_version());
  line.Text("linux_kernel_version", reply.linux_kernel_version());
  line.Integer("system_uptime", reply.system_uptime());
  line.Integer("agent_uptime", reply.agent_uptime());
  line.Text("qcum_sw_version", reply.qcum_sw_version());
  AppendAttributes(line, reply.platform_attributes());
  line.Integer("current_time", reply.current_time());
  // Take can be called only on an expiring object, hence the move.
  return std::move(line).Take();
}

}  // namespace qavo
