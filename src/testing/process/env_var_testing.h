// Test helper: sets or removes one environment variable for the life of the
// object and puts back what was there before.
//
// Thread-safety: changes the process environment; use only while no other
// thread reads it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qavo::test {

class TestEnvVar {
 public:
  // Sets `name` to `value`, or removes it for std::nullopt.
  TestEnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    Set(value);
  }
  ~TestEnvVar() { Set(saved_); }
  TestEnvVar(const TestEnvVar&) = delete;
  TestEnvVar& operator=(const TestEnvVar&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace qavo::test
