// RootOptions holds what the root command's options set: the per-run
// settings handed to commands (CmdConfigs) and the settings that only the
// pre-run reads (where the controller is, how to authenticate, the time-out
// and the one-shot queries), with the settings store the options are bound
// to.
//
// Thread-safety: owned by the tool's object; one thread.
#pragma once

#include <string>
#include <vector>

#include "app/settings.h"
#include "cli/client/controller_target.h"
#include "cli/frame/cmd_configs.h"
#include "cli/frame/setting_bindings.h"

namespace qavo::cli {

struct RootOptions {
  RootOptions(CliType type, std::ostream& out, std::ostream& err) : config(type, out, err) {}

  CmdConfigs config;
  std::string version;
  // The words of the command line after the program's name.
  std::vector<std::string> args;

  QavoController controller;
  bool is_secure = false;
  std::string tls_cert_dir;
  std::string api_user_id;
  std::string api_access_key;

  std::string config_file;
  int timeout = static_cast<int>(kDefaultCallTimeout.count());
  bool show_version = false;
  bool show_server_version = false;
  bool ignore_server_version = false;
  bool gen_docs = false;
  std::string docs_rst_file;

  Settings settings{"QAVO_CLI"};
  SettingBindings bindings{settings};
};

}  // namespace qavo::cli
