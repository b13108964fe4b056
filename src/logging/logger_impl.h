// LoggerImpl is the Logger that writes each record as one line of compact
// JSON to a LogSink, with its members in this order:
//
//   {"t":"2026-01-05T09:15:02.041200Z","sv":"info","ev":"agent_added",
//    "tags":{"app":"qavo-server"},"detail":{"agent_id":"a1"}}
//
// "t" is the current UTC time with six fractional digits, "sv" the severity
// text, "ev" the event as given, "tags" the logger's fixed tags and "detail"
// the call's values, both rendered as log_labels.h describes and left out
// when empty. The line is built before the sink's lock is taken, so lines of
// concurrent calls may appear slightly out of time order.
//
// A child logger (NewFromLogger) shares its parent's sink and has the
// parent's tag values followed by its own; the parent does not change. The
// values pair up only after joining, so a parent with an odd number of tag
// values shifts the pairing of the child's.
//
// Thread-safety: immutable once made; Write may be called from any number
// of threads.
#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_labels.h"
#include "logging/log_sink.h"
#include "logging/log_value.h"
#include "logging/logger.h"

namespace qavo {

class LoggerImpl final : public Logger {
 public:
  LoggerImpl(std::shared_ptr<LogSink> sink, std::vector<LabelText> tags);

  void Write(Severity severity, std::string_view event, std::span<const LogValue> details) const override;
  // A logger on the same sink whose tags are this logger's followed by `tags`.
  LoggerPtr Child(std::span<const LogValue> tags) const override;

 private:
  std::shared_ptr<LogSink> sink_;
  std::vector<LabelText> tags_;  // flat, as given: key, value, key, ...
  std::string tags_member_;      // `,"tags":{...}` made once, or empty
};

// A root logger writing to `out`, which must outlive it and every logger
// derived from it, with the fixed tag values `tags`. Roots on the same
// stream share its one lock.
LoggerPtr NewLogger(std::ostream& out, std::span<const LogValue> tags);

template <typename... Tags>
LoggerPtr NewLogger(std::ostream& out, const Tags&... tags) {
  const std::array<LogValue, sizeof...(Tags)> values{LogValue(tags)...};
  return NewLogger(out, std::span<const LogValue>(values));
}

// A child of `parent` with the added tag values `tags` (Logger::Child). A
// null parent gives a logger that drops every record.
LoggerPtr NewFromLogger(const LoggerPtr& parent, std::span<const LogValue> tags);

template <typename... Tags>
LoggerPtr NewFromLogger(const LoggerPtr& parent, const Tags&... tags) {
  const std::array<LogValue, sizeof...(Tags)> values{LogValue(tags)...};
  return NewFromLogger(parent, std::span<const LogValue>(values));
}

}  // namespace qavo
