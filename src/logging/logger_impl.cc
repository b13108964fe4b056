/*
 * Builds each record as one complete line in a local string and hands it to the shared sink, so
 * the sink's lock covers the output and not the formatting. A logger keeps its tags twice: as a
 * flat list, from which children are made, and as finished JSON, which every record copies.
 */
#include "logging/logger_impl.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/text/json_writer.h"
#include "base/text/time_text.h"

namespace qavo {

namespace {

class DroppingLogger final : public Logger {
 public:
  void Write(Severity, std::string_view, std::span<const LogValue>) const override {}
  LoggerPtr Child(std::span<const LogValue>) const override { return std::make_shared<DroppingLogger>(); }
};

}  // namespace

// An empty tag list leaves tags_member_ empty, so Write can append it without a check.
LoggerImpl::LoggerImpl(std::shared_ptr<LogSink> sink, std::vector<LabelText> tags)
    : sink_(std::move(sink)), tags_(std::move(tags)) {
  if (!tags_.empty()) {
    tags_member_ = ",\"tags\":";
    AppendLabelObject(tags_member_, tags_);
  }
}

void LoggerImpl::Write(Severity severity, std::string_view event, std::span<const LogValue> details) const {
  const std::vector<LabelText> detail_texts = ToLabelTexts(details);
  // Room for the record as it mostly comes out, so that a long detail does
  // not make the line grow step by step.
  std::size_t expected = 256 + tags_member_.size() + event.size();
  // The eighth allows for escapes and the 4 for quotes and separators: a text of 80 characters
  // counts as 80 + 10 + 4 = 94. A low guess only costs a reallocation.
  for (const LabelText& text : detail_texts) expected += text.text.size() + text.text.size() / 8 + 4;
  std::string line;
  line.reserve(expected);
  line += "{\"t\":\"";
  line += LogTimestamp(std::chrono::system_clock::now());
  line += "\",\"sv\":\"";
  line += SeverityText(severity);
  line += "\",\"ev\":";
  AppendJsonString(line, event);
  line += tags_member_;
  if (!details.empty()) {
    line += ",\"detail\":";
    AppendLabelObject(line, detail_texts);
  }
  line += "}\n";
  sink_->WriteLine(line);
}

LoggerPtr LoggerImpl::Child(std::span<const LogValue> tags) const {
  // Joins the flat lists instead of extending the parent's JSON, because a new key may override an
  // earlier one and pairs may shift.
  std::vector<LabelText> joined = tags_;
  for (LabelText& tag : ToLabelTexts(tags)) joined.push_back(std::move(tag));
  return std::make_shared<LoggerImpl>(sink_, std::move(joined));
}

LoggerPtr NewLogger(std::ostream& out, std::span<const LogValue> tags) {
  return std::make_shared<LoggerImpl>(LogSink::For(out), ToLabelTexts(tags));
}

LoggerPtr NewFromLogger(const LoggerPtr& parent, std::span<const LogValue> tags) {
  if (parent == nullptr) return std::make_shared<DroppingLogger>();
  return parent->Child(tags);
}

}  // namespace qavo
