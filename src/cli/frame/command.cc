/*
 * Holds the command tree: building it through chained setters, and answering what a node inherits
 * from those above it. A parent owns its children and each child points back to its parent, so
 * paths, streams, inherited options and run hooks are found by walking upwards when asked, not
 * stored in the child. Options added to a parent later therefore still reach commands already
 * below it. Lookups return plain pointers into the tree, valid only while the tree lives.
 */
#include "cli/frame/command.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "cli/frame/command_finder.h"
#include "cli/help/help_text.h"

namespace qavo::cli {

namespace {

// The help command of a command with subcommands: "help agent" below
// "list" shows the help of "list agent".
std::unique_ptr<Command> NewDefaultHelpCommand(std::string_view parent_path) {
  // The parent's path is copied into the text now, so the parent must already hang at its final
  // place in the tree.
  auto help = std::make_unique<Command>("help [command]");
  help->SetShort("Help about any command")
      .SetLong(std::string("Help shows the description, usage and options of any command.\nType ")
                   .append(parent_path)
                   .append(" help followed by the command's words for its full details."))
      .SetAction([](Command& command, Command::Args args) -> Result<void> {
        // The action runs only after the command was added below a parent, so the pointer is set
        // by then.
        Command& parent = *command.Parent();
        const FoundCommand found = FindCommand(parent, args);
        // The search restarts at the parent with the words after "help". For "help list agent" all
        // words are used up and the help of "list agent" is shown; for "help list foo" the word
        // "foo" is left over and reported. With no words the parent's own help appears. "help
        // help" finds this very command, whose help is shown even if words follow.
        if (found.args.empty() || found.command == &command) {
          command.Out() << HelpText(*found.command);
        } else {
          command.Out() << "Unknown help topic " << found.args.front() << "\n" << UsageText(parent);
        }
        return {};
      });
  return help;
}

}  // namespace

Command::Command(std::string use) : use_(std::move(use)) {
  // The option set keeps the address of the member that records the switch, so a command must stay
  // where it was made. The deleted copy operations ensure this, and they also keep a move from
  // being generated.
  local_options_.AddBool("help", 'h', &help_requested_, "help for " + std::string(Name()));
}

Command& Command::SetShort(std::string text) {
  short_ = std::move(text);
  return *this;
}

Command& Command::SetLong(std::string text) {
  long_ = std::move(text);
  return *this;
}

Command& Command::SetExample(std::string text) {
  example_ = std::move(text);
  return *this;
}

Command& Command::SetAliases(std::vector<std::string> aliases) {
  aliases_ = std::move(aliases);
  return *this;
}

Command& Command::Hide() {
  hidden_ = true;
  return *this;
}

Command& Command::Deprecate(std::string message) {
  deprecated_ = std::move(message);
  return *this;
}

Command& Command::SetAction(Action action) {
  action_ = std::move(action);
  return *this;
}

Command& Command::SetArgsCheck(ArgsCheck check) {
  args_check_ = std::move(check);
  return *this;
}

Command& Command::SetPersistentPreRun(PreRun pre_run) {
  persistent_pre_run_ = std::move(pre_run);
  return *this;
}

Command& Command::SetPersistentPostRun(PostRun post_run) {
  persistent_post_run_ = std::move(post_run);
  return *this;
}

Command& Command::SetArgumentCompletion(CompletionProvider provider) {
  argument_completion_ = std::move(provider);
  return *this;
}

Command& Command::DisableOptionParsing() {
  option_parsing_disabled_ = true;
  return *this;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The child must not be null. The back pointer is what links it to the root's streams and to
  // inherited options and hooks.
  child->parent_ = this;
  // The list holds owning pointers, so the returned reference stays valid when the list grows.
  return *children_.emplace_back(std::move(child));
}

void Command::SetHelpCommand(std::unique_ptr<Command> help) {
  help_command_set_ = true;
  AddCommand(std::move(help));
}

void Command::InitDefaultHelpCommand() {
  // Must run after the subcommands were added, as a command without any gets no help command. The
  // flag makes a second call harmless and lets a help command set earlier win.
  if (help_command_set_ || !HasSubCommands()) return;
  help_command_set_ = true;
  AddCommand(NewDefaultHelpCommand(CommandPath()));
}

void Command::SetStreams(std::ostream& out, std::ostream& err) {
  out_ = &out;
  err_ = &err;
}

std::ostream& Command::Out() const {
  // Only the root's streams are consulted, so streams set on a lower command have no effect while
  // it has a parent.
  const Command& root = Root();
  return root.out_ != nullptr ? *root.out_ : std::cout;
}

std::ostream& Command::Err() const {
  const Command& root = Root();
  return root.err_ != nullptr ? *root.err_ : std::cerr;
}

std::string_view Command::Name() const {
  const std::string_view use = use_;
  // Without a blank, find gives npos and the whole text is the name. The view points into use_ and
  // must not outlive the command.
  return use.substr(0, use.find(' '));
}

Command& Command::Root() { return parent_ == nullptr ? *this : parent_->Root(); }

const Command& Command::Root() const { return parent_ == nullptr ? *this : parent_->Root(); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return std::string(Name());
  return parent_->CommandPath() + " " + std::string(Name());
}

std::string Command::UseLine() const {
  // The parent adds names only, while the command itself adds its full sketch: "agent AGENT_NAME"
  // below "list" of "qavo" gives "qavo list agent AGENT_NAME".
  std::string line = parent_ == nullptr ? use_ : parent_->CommandPath() + " " + use_;
  const bool takes_options =
      std::ranges::any_of(AcceptedOptions(), [](const Option* option) { return !option->hidden(); });
  // A sketch that already places "[flags]" itself does not get it twice.
  if (takes_options && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::IsAvailable() const {
  // Recursive through the subcommands: a command without an action counts only if something
  // available lies below it, while a hidden or deprecated one is out whatever its subcommands are.
  return !hidden_ && deprecated_.empty() && (IsRunnable() || HasAvailableSubCommands());
}

bool Command::HasAvailableSubCommands() const {
  return std::ranges::any_of(children_, [](const auto& child) { return child->IsAvailable(); });
}

Command* Command::FindChild(std::string_view word) const {
  // Children are tried in the order they were added, by name and aliases together, so an earlier
  // child's alias beats a later child's name. Hidden and deprecated children are found too.
  for (const auto& child : children_) {
    if (child->Name() == word || std::ranges::find(child->aliases_, word) != child->aliases_.end()) {
      return child.get();
    }
  }
  return nullptr;
}

std::vector<Option*> Command::InheritedOptions() const {
  std::vector<Option*> inherited;
  // Starts at the parent and collects persistent options only; the local options of the commands
  // above never reach this one.
  for (const Command* above = parent_; above != nullptr; above = above->parent_) {
    for (const auto& option : above->persistent_options_.options()) {
      // A nearer declaration of the name hides a farther one.
      if (std::ranges::none_of(inherited, [&](const Option* nearer) { return nearer->name() == option->name(); })) {
        inherited.push_back(option.get());
      }
    }
  }
  return inherited;
}

std::vector<Option*> Command::AcceptedOptions() const {
  std::vector<Option*> accepted;
  for (const auto& option : local_options_.options()) accepted.push_back(option.get());
  for (const auto& option : persistent_options_.options()) accepted.push_back(option.get());
  for (Option* option : InheritedOptions()) {
    // Only long names are compared. An inherited option whose short form equals that of an own
    // option stays in the list, but comes later, so FindShorthand returns the own one.
    if (std::ranges::none_of(accepted, [&](const Option* own) { return own->name() == option->name(); })) {
      accepted.push_back(option);
    }
  }
  return accepted;
}

Option* Command::FindOption(std::string_view name) const {
  for (Option* option : AcceptedOptions()) {
    if (option->name() == name) return option;
  }
  return nullptr;
}

Option* Command::FindShorthand(char shorthand) const {
  // The null character stands for no short form and must not match an option.
  if (shorthand == '\0') return nullptr;
  for (Option* option : AcceptedOptions()) {
    if (option->shorthand() == shorthand) return option;
  }
  return nullptr;
}

const Command::PreRun* Command::ApplicablePreRun() const {
  // The command itself is asked first. The nearest hook replaces those farther up and they are not
  // chained, so a subtree's own pre-run must do whatever it still needs from the one above.
  for (const Command* command = this; command != nullptr; command = command->parent_) {
    if (command->persistent_pre_run_) return &command->persistent_pre_run_;
  }
  return nullptr;
}

const Command::PostRun* Command::ApplicablePostRun() const {
  for (const Command* command = this; command != nullptr; command = command->parent_) {
    if (command->persistent_post_run_) return &command->persistent_post_run_;
  }
  return nullptr;
}

}  // namespace qavo::cli
