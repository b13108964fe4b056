// The generated completion scripts in real shells: bash with the
// bash-completion package, and zsh with compinit driven through its zpty
// module. The tool is the test tool (a tool with test commands whose
// arguments have providers); the controller is served by the test in the
// working directory.
#include <gtest/gtest.h>

#include <sstream>

#include "qavoadmin.pb.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/cli/tool_sandbox_testing.h"
#include "testing/process/command_testing.h"
#include "testing/process/file_testing.h"

namespace qavo::cli {
namespace {

using test::FakeController;
using test::FakeControllerOptions;

// Sources the bash script and completes each command line given as an
// argument, printing the candidates after a "== line" heading. Outside a
// real completion compopt has nothing to change: its calls are printed.
constexpr std::string_view kBashDriver = R"script(source /usr/share/bash-completion/bash_completion
source ./completion.bash
compopt() { echo "(compopt $*)"; }
spec=$(complete -p qavo_cli_test_tool)
function=${spec#*-F }
function=${function%% *}
for line in "$@"; do
    echo "== $line"
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    (( ${#COMPREPLY[@]} )) && printf '%s\n' "${COMPREPLY[@]}"
done
)script";

// Set up inside an interactive zsh: compinit, the zsh script, and a TAB
// that prints every match offered and then a mark.
constexpr std::string_view kZshSession = R"script(PROMPT='> '
autoload -U compinit && compinit -u
source ./completion.zsh
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return $?
  fi
  local -a matches
  builtin compadd -A matches "$@"
  (( $#matches )) && print -r -l -- "<candidate>"${^matches} > /dev/tty
  return 1
}
__complete_and_mark() { zle complete-word; print -r -- '<done>' > /dev/tty }
zle -N __complete_and_mark
bindkey '^I' __complete_and_mark
print -r -- '<ready>'
)script";

// Types each command line given as an argument with a TAB into an
// interactive zsh and prints the matches after a "== line" heading.
constexpr std::string_view kZshDriver = R"script(zmodload zsh/zpty
zpty session zsh -f -i
zpty -w session "source ./session.zsh"
local line
while zpty -r session line; do [[ $line == *'<ready>'* ]] && break; done
for command_line in "$@"; do
  print -r -- "== $command_line"
  zpty -w -n session "$command_line"$'\t'
  while zpty -r session line; do
    line=${line//$'\r'/}
    [[ $line == *'<done>'* ]] && break
    [[ $line == *'<candidate>'* ]] && print -r -- ${line##*<candidate>}
  done
  zpty -w -n session $'\C-u'
done
zpty -d session
)script";

class ShellCompletionTest : public testing::Test {
 protected:
  // Serves agent ids from the working directory's socket.
  std::unique_ptr<FakeController> StartController() {
    auto controller = std::make_unique<FakeController>(
        FakeControllerOptions::OnSocket((sandbox_.work() / "qavo-server.sock").string()));
    yorngrpc::ListAgentsReply agents;
    for (const char* id : {"ag1", "ag2", "bg3", "10.0.0.7:50051"}) agents.add_entries()->mutable_agent()->set_id(id);
    controller->SetReply(QAVO_RPC_METHOD_PATH(AdminService, ListAgents), agents);
    return controller;
  }

  // Writes the tool's script for `shell`, runs `driver` on the command
  // lines, and gives the candidates of each line in order, empty lines left
  // out.
  std::map<std::string, std::vector<std::string>> Complete(const std::string& shell, std::string_view driver,
                                                           const std::vector<std::string>& lines) {
    const test::CommandResult script = test::RunCommand(tool_ + " " + shell + "-completion > completion." + shell);
    EXPECT_EQ(script.status, 0) << script.output;
    test::WriteFile(sandbox_.work() / "driver", std::string(driver));
    std::string command = "timeout 60 " + shell + (shell == "bash" ? " --norc --noprofile" : " -f") + " ./driver";
    for (const std::string& line : lines) command += " '" + line + "'";
    const test::CommandResult run = test::RunCommand(command);
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::vector<std::string>> candidates;
    std::vector<std::string>* current = nullptr;
    std::istringstream output(run.output);
    for (std::string line; std::getline(output, line);) {
      if (line.starts_with("== ")) {
        current = &candidates[line.substr(3)];
      } else if (!line.empty() && current != nullptr) {
        current->push_back(line);
      }
    }
    return candidates;
  }

  std::string Line(std::string_view words) const { return tool_ + " " + std::string(words); }

  test::ToolSandbox sandbox_;
  const std::string tool_ = QAVO_CLI_TEST_TOOL;
};

TEST_F(ShellCompletionTest, BashCompletesCommandsOptionsAndNamesFromTheController) {
  const auto controller = StartController();
  const std::vector<std::string> lines = {Line("li"),
                                          Line("list --api-h"),
                                          Line("add "),
                                          Line("get agent "),
                                          Line("get agent a"),
                                          Line("get agent ag1 "),
                                          Line("get agent 10.0.0.7:5"),
                                          Line("create cluster c1 --agents ag1,"),
                                          Line("create cluster c1 --agents=ag1,")};
  auto candidates = Complete("bash", kBashDriver, lines);
  EXPECT_EQ(candidates[Line("li")], (std::vector<std::string>{"list"}));
  EXPECT_EQ(candidates[Line("list --api-h")], (std::vector<std::string>{"--api-host"}));
  EXPECT_EQ(candidates[Line("add ")],
            (std::vector<std::string>{"agent", "cluster", "allocation", "partition", "user", "widget"}));
  EXPECT_EQ(candidates[Line("get agent ")], (std::vector<std::string>{"ag1", "ag2", "bg3", "10.0.0.7:50051"}));
  EXPECT_EQ(candidates[Line("get agent a")], (std::vector<std::string>{"ag1", "ag2"}));
  EXPECT_EQ(candidates[Line("get agent ag1 ")], (std::vector<std::string>{}));
  // Readline replaces only what follows the last ":" of the word.
  EXPECT_EQ(candidates[Line("get agent 10.0.0.7:5")], (std::vector<std::string>{"50051"}));
  const std::vector<std::string> list_offers = {"(compopt -o nospace)", "ag1,ag2", "ag1,bg3", "ag1,10.0.0.7:50051"};
  EXPECT_EQ(candidates[Line("create cluster c1 --agents ag1,")], list_offers);
  // Readline replaces only what follows the "=".
  EXPECT_EQ(candidates[Line("create cluster c1 --agents=ag1,")], list_offers);
}

// Hidden commands and options stay out of the listings, yet a line that
// names one completes its values.
TEST_F(ShellCompletionTest, BashCompletesTheValuesOfHiddenCommandsAndOptions) {
  const auto controller = StartController();
  const std::vector<std::string> routings = {"dnc", "swnc", "ringswnc", "btnc"};
  const std::vector<std::string> lines = {Line("create g"),
                                          Line("create widget w1 --hid"),
                                          Line("create widget w1 --hidden-routing "),
                                          Line("create widget w1 --hidden-routing=sw"),
                                          Line("create gadget g1 --routing "),
                                          Line("create gadget g1 --routing=r"),
                                          Line("create gadget g1 --routing dnc --r")};
  auto candidates = Complete("bash", kBashDriver, lines);
  EXPECT_EQ(candidates[Line("create g")], (std::vector<std::string>{}));
  EXPECT_EQ(candidates[Line("create widget w1 --hid")], (std::vector<std::string>{}));
  EXPECT_EQ(candidates[Line("create widget w1 --hidden-routing ")], routings);
  EXPECT_EQ(candidates[Line("create widget w1 --hidden-routing=sw")], (std::vector<std::string>{"swnc"}));
  EXPECT_EQ(candidates[Line("create gadget g1 --routing ")], routings);
  EXPECT_EQ(candidates[Line("create gadget g1 --routing=r")], (std::vector<std::string>{"ringswnc"}));
  EXPECT_EQ(candidates[Line("create gadget g1 --routing dnc --r")], (std::vector<std::string>{"--routing"}));
}

TEST_F(ShellCompletionTest, BashOffersNoNameWithoutController) {
  const std::vector<std::string> lines = {Line("get agent "), Line("get ag")};
  auto candidates = Complete("bash", kBashDriver, lines);
  EXPECT_EQ(candidates[Line("get agent ")], (std::vector<std::string>{}));
  EXPECT_EQ(candidates[Line("get ag")], (std::vector<std::string>{"agent"}));
}

TEST_F(ShellCompletionTest, ZshCompletesCommandsAliasesAndOptions) {
  test::WriteFile(sandbox_.work() / "session.zsh", std::string(kZshSession));
  const std::vector<std::string> lines = {Line("li"), Line("list --api-h"), Line("add "), Line("get ag"),
                                          Line("create cluster c1 --t")};
  auto candidates = Complete("zsh", kZshDriver, lines);
  EXPECT_EQ(candidates[Line("li")], (std::vector<std::string>{"list"}));
  EXPECT_EQ(candidates[Line("list --api-h")], (std::vector<std::string>{"--api-host"}));
  EXPECT_EQ(candidates[Line("add ")],
            (std::vector<std::string>{"agent", "cluster", "allocation", "partition", "user", "widget"}));
  EXPECT_EQ(candidates[Line("get ag")], (std::vector<std::string>{"agent"}));
  EXPECT_EQ(candidates[Line("create cluster c1 --t")],
            (std::vector<std::string>{"--topology", "--timeout", "--tls-cert-dir"}));
}

}  // namespace
}  // namespace qavo::cli
