/*
 * Reads a port out of a datagram's JSON payload. ParseAnnouncement walks the members of the object
 * and hands each matching value to PortOf, whose refusal refuses the whole payload.
 */
#include "discovery/announcement.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text/json_key.h"

namespace qavo::discovery {
namespace {

// The port a member's value names: a JSON string holding an optional minus
// sign and decimal digits, within the range of ports.
std::optional<std::uint16_t> PortOf(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  const std::string_view digits = text.starts_with('-') ? std::string_view(text).substr(1) : text;
  // Tested before the conversion, so "5.5", "+5" and a lone minus sign end here.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // The wide type lets "65536" convert and then fail the range test; longer numbers that overflow
  // it come back as an error. "-0" converts to 0 and passes.
  long long port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 ||
      port > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<std::uint16_t> ParseAnnouncement(std::string_view payload) {
  const auto document = nlohmann::ordered_json::parse(payload, nullptr, /*allow_exceptions=*/false);
  // A payload that does not parse yields a discarded value, which is no object either.
  if (!document.is_object()) return std::nullopt;
  std::uint16_t port = 0;
  for (const auto& [key, value] : document.items()) {
    if (!JsonKeyNames(key, "listeningport")) continue;
    const std::optional<std::uint16_t> announced = PortOf(value);
    if (!announced) return std::nullopt;
    // With several matching names, such as two spellings in different case, the last one wins.
    port = *announced;
  }
  return port;
}

}  // namespace qavo::discovery
