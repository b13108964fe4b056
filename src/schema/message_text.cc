#include "schema/message_text.h"

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

namespace qavo {

std::string MessageText(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  // By default the printer goes by field number.
  printer.SetPrintMessageFieldsInIndexOrder(true);
  // Texts are UTF-8: keep them readable rather than octal-escaped.
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  printer.PrintToString(message, &text);
  // The single-line printer ends every field with a blank.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace qavo
