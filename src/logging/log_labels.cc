#include "logging/log_labels.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/text/json_writer.h"

namespace qavo {

namespace {

constexpr std::string_view kNullText = "<nil>";

// A value's text as a label value: every "<nil>" becomes "nil".
std::string LabelValueText(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(kNullText, at);
    value.append(text.substr(at, found - at));
    if (found == std::string_view::npos) return value;
    value += "nil";
    at = found + kNullText.size();
  }
}

// A member of the object with its value as a label value.
void AppendLabelMember(std::string& out, std::string_view key, std::string_view value) {
  AppendJsonString(out, key);
  out += ':';
  if (value.find(kNullText) == std::string_view::npos) {
    AppendJsonString(out, value);
  } else {
    AppendJsonString(out, LabelValueText(value));
  }
}

}  // namespace

std::vector<LabelText> ToLabelTexts(std::span<const LogValue> values) {
  std::vector<LabelText> texts(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i].AppendText(texts[i].text);
    texts[i].is_error = values[i].IsError();
  }
  return texts;
}

void AppendLabelObject(std::string& out, std::span<const LabelText> values) {
  out += '{';
  if (values.size() == 1 && values[0].is_error) {
    // The message as it is: only the values of pairs lose their "<nil>".
    out += "\"what\":";
    AppendJsonString(out, values[0].text);
    out += '}';
    return;
  }
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  entries.reserve((values.size() + 1) / 2);
  for (std::size_t i = 0; i < values.size(); i += 2) {
    entries.emplace_back(values[i].text, i + 1 < values.size() ? std::string_view(values[i + 1].text) : "");
  }
  // Stable, so that among equal keys the later entry stays last and wins.
  std::ranges::stable_sort(entries, {}, &std::pair<std::string_view, std::string_view>::first);
  bool first = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (!first) out += ',';
    first = false;
    AppendLabelMember(out, entries[i].first, entries[i].second);
  }
  out += '}';
}

}  // namespace qavo
