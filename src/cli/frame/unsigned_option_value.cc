/*
 * Turns option texts into unsigned numbers by checking for digits first and the range second. The
 * list value splits its text with the settings' own list reader and passes each item through the
 * same parser.
 */
#include "cli/frame/unsigned_option_value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "app/setting_value.h"
#include "base/text/quote.h"

namespace qavo::cli {

bool IsDecimalDigits(std::string_view text) {
  // all_of holds for an empty range, hence the separate test for empty text. The unsigned char
  // parameter keeps bytes above 127 from reaching isdigit as negative values, which is undefined.
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

Result<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max) {
  if (!IsDecimalDigits(text)) return Fail(Error(fmt::format("invalid unsigned integer {}", Quote(text))));
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A number beyond 64 bits fails in from_chars; 65536 for a 16-bit port converts and is stopped
  // by `max`.
  if (error == std::errc::result_out_of_range || number > max) {
    return Fail(Error(fmt::format("unsigned integer {} is out of range", Quote(text))));
  }
  return number;
}

Result<void> QcuHwIdListValue::Set(std::string_view text) {
  Result<SettingValue> items = SettingFromText(text, SettingType::kTextList);
  if (!items) return Fail(items.error());
  std::vector<std::uint32_t> ids;
  for (const std::string& item : std::get<std::vector<std::string>>(*items)) {
    const Result<std::uint64_t> id = ParseUnsigned(item, std::numeric_limits<std::uint32_t>::max());
    if (!id) return Fail(id.error());
    ids.push_back(static_cast<std::uint32_t>(*id));
  }
  // Reached only when every item parsed, so a bad item changes nothing. The exchange yields false
  // once: over a default of 9, "1,2" and then "3" leave 1, 2, 3.
  if (!std::exchange(replaced_default_, true)) target_->clear();
  target_->insert(target_->end(), ids.begin(), ids.end());
  return {};
}

std::string QcuHwIdListValue::Text() const { return fmt::format("[{}]", fmt::join(*target_, ",")); }

}  // namespace qavo::cli
