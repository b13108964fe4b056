// OptionSet is the list of options a command declares, in declaration
// order, with lookup by long name and by short form. The Add helpers
// declare an option over a variable of the command, whose current content
// is the default.
//
// Thread-safety: plain object; built and used by one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/frame/option.h"

namespace qavo::cli {

class OptionSet {
 public:
  // `shorthand` is '\0' for none. The target must outlive the set.
  Option& AddText(std::string name, char shorthand, std::string* target, std::string help);
  // A switch: standing alone it sets "true".
  Option& AddBool(std::string name, char shorthand, bool* target, std::string help);
  Option& AddInt(std::string name, char shorthand, int* target, std::string help);
  Option& AddTextList(std::string name, char shorthand, std::vector<std::string>* target, std::string help);
  // An option over a value of the command's own type.
  Option& Add(std::unique_ptr<Option> option);

  // The option of that long name or short form, or null.
  Option* Find(std::string_view name) const;
  Option* FindShorthand(char shorthand) const;

  const std::vector<std::unique_ptr<Option>>& options() const { return options_; }

 private:
  std::vector<std::unique_ptr<Option>> options_;
};

}  // namespace qavo::cli
