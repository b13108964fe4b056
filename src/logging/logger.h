// Logger is the structured log that every component writes through. Each
// call writes one record: an event name (a short snake_case word), a
// severity, the logger's fixed tags and the call's own details, given as a
// flat list of values (key, value, key, value, ...):
//
//   logger.Info("agent_added", "agent_id", id, "duration", elapsed);
//
// The four debug levels are written only when the DEBUG verbosity reaches
// them (debug_level.h). That check comes before anything else, so a debug
// call whose record is not written formats nothing.
//
// An implementation (LoggerImpl, or a fake in tests) provides Write and
// Child: what a child of it is, and where the child's records go, is the
// implementation's to say.
//
// Thread-safety: every method may be called from any number of threads at
// once; implementations must allow that.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "logging/debug_level.h"
#include "logging/log_value.h"

namespace qavo {

class Logger;
using LoggerPtr = std::shared_ptr<const Logger>;

enum class Severity { kDebug, kDebug2, kDebug3, kDebug4, kError, kInfo, kNotice, kWarn };

// The severity as records write it: "debug", "debug_2", ..., "warn".
std::string_view SeverityText(Severity severity);

class Logger {
 public:
  virtual ~Logger() = default;

  template <typename... Values>
  void Debug(std::string_view event, const Values&... details) const {
    if (GetDebugVerbosityLevel() >= 1) Emit(Severity::kDebug, event, details...);
  }
  template <typename... Values>
  void Debug2(std::string_view event, const Values&... details) const {
    if (GetDebugVerbosityLevel() >= 2) Emit(Severity::kDebug2, event, details...);
  }
  template <typename... Values>
  void Debug3(std::string_view event, const Values&... details) const {
    if (GetDebugVerbosityLevel() >= 3) Emit(Severity::kDebug3, event, details...);
  }
  template <typename... Values>
  void Debug4(std::string_view event, const Values&... details) const {
    if (GetDebugVerbosityLevel() >= 4) Emit(Severity::kDebug4, event, details...);
  }
  template <typename... Values>
  void Error(std::string_view event, const Values&... details) const {
    Emit(Severity::kError, event, details...);
  }
  template <typename... Values>
  void Info(std::string_view event, const Values&... details) const {
    Emit(Severity::kInfo, event, details...);
  }
  template <typename... Values>
  void Notice(std::string_view event, const Values&... details) const {
    Emit(Severity::kNotice, event, details...);
  }
  template <typename... Values>
  void Warn(std::string_view event, const Values&... details) const {
    Emit(Severity::kWarn, event, details...);
  }

  // Writes one record whatever the debug verbosity; the methods above,
  // which check it first, are the way to log.
  virtual void Write(Severity severity, std::string_view event, std::span<const LogValue> details) const = 0;

  // A logger whose records carry this logger's tags followed by `tags`
  // (key, value, key, value, ...) and go where this logger's go. This
  // logger does not change.
  virtual LoggerPtr Child(std::span<const LogValue> tags) const = 0;

 private:
  template <typename... Values>
  void Emit(Severity severity, std::string_view event, const Values&... details) const {
    const std::array<LogValue, sizeof...(Values)> values{LogValue(details)...};
    Write(severity, event, values);
  }
};

}  // namespace qavo
