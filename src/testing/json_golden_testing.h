// Test helper: golden JSON files of the renderings' tests, read from the
// testdata folder beside the tests: relative to the working directory (the
// tests run in their source folder), else to this file's own folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace qavo::test_support {

// The content of testdata/`name` without its final line break.
inline std::string ReadGolden(std::string_view name) {
  const std::filesystem::path relative = std::filesystem::path("testdata") / name;
  std::ifstream file(relative, std::ios::binary);
  if (!file) file.open(std::filesystem::path(__FILE__).parent_path() / relative, std::ios::binary);
  if (!file) ADD_FAILURE() << "cannot open " << relative;
  std::ostringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace qavo::test_support
