#include "metrics/text_exposition.h"

#include <limits>
#include <optional>

#include "metrics/float_text.h"

namespace qavo::metrics {
namespace {

std::string_view TypeText(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kGauge:
      return "gauge";
    case MetricType::kHistogram:
      return "histogram";
  }
  return "untyped";
}

// Appends `text` with a backslash before each backslash (and, when asked,
// each double quote) and line feeds written as \n.
void AppendEscaped(std::string& out, std::string_view text, bool escape_quotes) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && escape_quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

struct ExtraLabel {
  std::string_view name;
  double value;
};

void AppendSample(std::string& out, std::string_view name, std::string_view suffix, const MetricPoint& point,
                  std::optional<ExtraLabel> extra, double value) {
  out += name;
  out += suffix;
  if (!point.labels.empty() || extra) {
    char separator = '{';
    for (const LabelPair& label : point.labels) {
      out += separator;
      out += label.name;
      out += "=\"";
      AppendEscaped(out, label.value, true);
      out += '"';
      separator = ',';
    }
    if (extra) {
      out += separator;
      out += extra->name;
      out += "=\"";
      out += FloatText(extra->value);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += FloatText(value);
  out += '\n';
}

void AppendHistogram(std::string& out, std::string_view name, const MetricPoint& point) {
  for (const Bucket& bucket : point.buckets) {
    AppendSample(out, name, "_bucket", point, ExtraLabel{"le", bucket.upper_bound},
                 static_cast<double>(bucket.cumulative_count));
  }
  const auto count = static_cast<double>(point.count);
  AppendSample(out, name, "_bucket", point, ExtraLabel{"le", std::numeric_limits<double>::infinity()}, count);
  AppendSample(out, name, "_sum", point, std::nullopt, point.sum);
  AppendSample(out, name, "_count", point, std::nullopt, count);
}

}  // namespace

std::string TextExposition(std::span<const MetricFamily> families) {
  std::string out;
  for (const MetricFamily& family : families) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    AppendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += TypeText(family.type);
    out += '\n';
    for (const MetricPoint& point : family.points) {
      if (family.type == MetricType::kHistogram) {
        AppendHistogram(out, family.name, point);
      } else {
        AppendSample(out, family.name, "", point, std::nullopt, point.value);
      }
    }
  }
  return out;
}

}  // namespace qavo::metrics
