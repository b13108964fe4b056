// SettingBindings ties command-line options to the layered settings store,
// so that each bound option takes its value from the command line when
// given there, else from the environment, else from the configuration
// file, else its default. An option is bound once, when the tree is built;
// after parsing, the command line's values go into the store, and once the
// configuration file is loaded every bound variable is read back from it.
//
// Thread-safety: plain object; used by the thread that runs the tool.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "app/settings.h"
#include "base/error/error.h"
#include "cli/frame/option.h"

namespace qavo::cli {

class SettingBindings {
 public:
  // The variable an option fills; the same that the option was declared
  // over.
  using Target = std::variant<std::string*, bool*, int*, std::vector<std::string>*>;

  explicit SettingBindings(Settings& settings) : settings_(settings) {}

  // Binds `option`, with the target's current content as default. Options
  // of several commands may be bound to one setting under one name, with one
  // default.
  void Bind(const Option& option, Target target);

  // Declares the bound options in the store and hands it the values that
  // the command line gave. Once per store.
  Result<void> ApplyCommandLine() const;

  // Reads every bound variable from the store.
  Result<void> ReadAll() const;

 private:
  struct Binding {
    const Option* option;
    Target target;
    SettingValue default_value;
  };

  Settings& settings_;
  std::vector<Binding> bindings_;
};

}  // namespace qavo::cli
