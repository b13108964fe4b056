// Fuzz target of the configuration file readers and of the reading of their
// values as settings. The first byte picks the format ('h' HCL, 'j' JSON,
// 'y' YAML, 't' TOML, 'p' properties; any other byte by its value), the rest
// is the file's text. Every input must give settings or an error, never a
// crash, a hang or an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/config_file.h"
#include "app/setting_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kFormatLetters = "hjytp";
  const std::size_t letter = kFormatLetters.find(static_cast<char>(data[0]));
  const auto format = static_cast<qavo::ConfigFormat>(letter != std::string_view::npos ? letter : data[0] % 5);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const qavo::ConfigParse parsed = qavo::ParseConfigText(format, text);
  if (!parsed) {
    if (parsed.error().reason.empty()) std::abort();
    return 0;
  }
  for (const auto& [key, value] : *parsed) {
    for (const qavo::SettingType type : {qavo::SettingType::kText, qavo::SettingType::kBool,
                                         qavo::SettingType::kInteger, qavo::SettingType::kTextList}) {
      const qavo::Result<qavo::SettingValue> setting = qavo::SettingFromConfig(value, type);
      if (setting ? qavo::TypeOf(*setting) != type : setting.error().message().empty()) std::abort();
    }
  }
  return 0;
}
