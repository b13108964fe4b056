/*
 * Fills a shell script template with tables taken from a command tree. Tables() walks the
 * reachable commands and gathers lists of keys and values, Table() prints each list as a bash
 * associative array, and GenBashCompletion() puts the result into the template. In the shell, the
 * script follows the typed words through `children` to a command's path, and the entries under
 * that path decide whether it lists words itself, asks the tool or falls back to file names. The
 * keys built here, a path alone or "path|word", must keep the form that the script looks up.
 */
#include "cli/completion/bash_completion.h"

#include <fmt/format.h>

#include "cli/completion/completion_request.h"
#include "cli/completion/completion_tree.h"

namespace qavo::cli {

namespace {

// The script's logic; {0} is the function name, {1} the tables, {2} the
// name of the completion request, {3} the program.
constexpr std::string_view kScript = R"script(# bash completion for {3}

# Asks the tool for the candidates of the word $1 after the words before
# it, and adds those that begin with it. Fails, offering nothing, when the
# tool cannot answer.
__{0}_request() {{
    local to_complete=$1 out
    out=$("${{words[0]}}" {2} "${{words[@]:1:cword-1}}" "$to_complete" 2>/dev/null) || return 1
    local -a lines
    mapfile -t lines <<< "$out"
    local last=${{lines[-1]}}
    [[ $last == :* ]] || return 1
    unset 'lines[-1]'
    local -i directive=${{last#:}}
    (( directive & 1 )) && return 1
    (( directive & 2 )) && compopt -o nospace
    local candidate
    for candidate in "${{lines[@]}}"; do
        [[ $candidate == "$to_complete"* ]] && COMPREPLY+=("$candidate")
    done
    if (( ${{#COMPREPLY[@]}} == 0 && !(directive & 4) )); then
        _filedir
    fi
    return 0
}}

_{0}() {{
    local cur prev words cword
    _init_completion -n =: || return
{1}
    # Follow the command words; options and their values are passed over.
    local path=. word i descend=1 ended=0
    for (( i = 1; i < cword; i++ )); do
        word=${{words[i]}}
        if (( !ended )) && [[ $word == -?* ]]; then
            if [[ $word == -- ]]; then
                ended=1
            elif [[ $word != *=* && " ${{value_options[$path]}} " == *" $word "* ]]; then
                (( i++ ))
            fi
            continue
        fi
        if (( descend )) && [[ -n ${{children["$path|$word"]+set}} ]]; then
            path=${{children["$path|$word"]}}
        else
            descend=0
        fi
    done

    if (( !ended )) && [[ $cur == --*=* ]]; then
        # Readline replaces only what follows the "=".
        local option=${{cur%%=*}}
        cur=${{cur#*=}}
        if [[ -n ${{requested["$path|$option"]+set}} ]]; then
            words=("${{words[@]:0:cword}}" "$option")
            cword=${{#words[@]}}
            __{0}_request "$cur"
        else
            _filedir
        fi
    elif (( !ended )) && [[ $prev == -?* && $prev != *=* && " ${{value_options[$path]}} " == *" $prev "* ]]; then
        if [[ -n ${{requested["$path|$prev"]+set}} ]]; then
            __{0}_request "$cur"
        else
            _filedir
        fi
    elif (( !ended )) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${{options[$path]}}" -- "$cur"))
    else
        if (( descend )); then
            COMPREPLY=($(compgen -W "${{commands[$path]}}" -- "$cur"))
        fi
        if [[ -n ${{argument_requested[$path]+set}} ]]; then
            __{0}_request "$cur"
        elif [[ -z ${{commands[$path]}} ]]; then
            _filedir
        fi
    fi
    __ltrim_colon_completions "$cur"
}}

complete -F _{0} {3}
)script";

// The key of `command` in the script's tables: its path below the root, "."
// for the root (bash's tables take no empty key).
std::string Key(const Command& command) {
  const std::string path = PathBelowRoot(command);
  return path.empty() ? "." : path;
}

// One bash associative array declaration holding `entries`.
std::string Table(std::string_view name, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string table = fmt::format("    local -A {}=(\n", name);
  // A value may hold several words separated by blanks; without the quotes bash would end it at
  // the first blank.
  for (const auto& [key, value] : entries)
    table += fmt::format("        [{}]={}\n", ShellQuote(key), ShellQuote(value));
  return table + "    )\n";
}

// An option "output" with the shorthand 'o' gives "--output -o". Both forms share one string
// because the script treats its option lists as words separated by blanks, for compgen as well as
// for its own search.
std::string OptionWords(const Option& option) {
  std::string words = "--" + option.name();
  // '\0' marks an option that has no shorthand.
  if (option.shorthand() != '\0') words += fmt::format(" -{}", option.shorthand());
  return words;
}

// The tables of the script: how words lead from command to command, and
// what each command offers.
std::string Tables(const Command& root) {
  // Each vector becomes the bash array of the same name. The script refers to those names
  // literally, so renaming one means changing the script as well.
  std::vector<std::pair<std::string, std::string>> children;
  std::vector<std::pair<std::string, std::string>> commands;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::pair<std::string, std::string>> value_options;
  std::vector<std::pair<std::string, std::string>> requested;
  std::vector<std::pair<std::string, std::string>> argument_requested;
  // Hidden commands and options stay out of the listings, but a line that
  // names them is followed and their values complete.
  WalkReachableCommands(root, [&](const Command& command) {
    const std::string path = Key(command);
    for (const Command* child : ReachableSubcommands(command)) {
      const std::string child_path = Key(*child);
      // The name and each alias lead to the same child path. A child "c" of the root with the
      // alias "d" gives the keys ".|c" and ".|d", both with the path of "c", so the other tables
      // need no entries for aliases.
      children.emplace_back(path + "|" + std::string(child->Name()), child_path);
      for (const std::string& alias : child->aliases()) children.emplace_back(path + "|" + alias, child_path);
    }
    std::vector<std::string> names;
    // Only the names are listed here: an alias is followed when typed but not offered.
    for (const Command* child : CompletableSubcommands(command)) names.emplace_back(child->Name());
    commands.emplace_back(path, fmt::format("{}", fmt::join(names, " ")));
    std::vector<std::string> all;
    for (const Option* option : CompletableOptions(command)) all.push_back(OptionWords(*option));
    std::vector<std::string> taking_values;
    for (const Option* option : ReachableOptions(command)) {
      // An option with a no-value default can stand alone, so the word after it is not its value.
      // The script skips the following word just for the options in this list; a wrong entry would
      // make it miss a command word or take a value for one.
      if (!option->no_value_default()) taking_values.push_back(OptionWords(*option));
      // The value "1" carries no meaning, as the script only tests whether the key is set. The
      // long and the short form need separate keys because the script looks up the option as it
      // was typed.
      if (option->completion()) {
        requested.emplace_back(path + "|--" + option->name(), "1");
        if (option->shorthand() != '\0') requested.emplace_back(fmt::format("{}|-{}", path, option->shorthand()), "1");
      }
    }
    options.emplace_back(path, fmt::format("{}", fmt::join(all, " ")));
    value_options.emplace_back(path, fmt::format("{}", fmt::join(taking_values, " ")));
    // With this entry the script asks the tool about arguments, in addition to listing any
    // subcommands. Without it, file names are offered, and only where the command has no
    // subcommands to list.
    if (command.argument_completion()) argument_requested.emplace_back(path, "1");
  });
  // This text lands inside the completion function, which is why the arrays are declared local.
  return Table("children", children) + Table("commands", commands) + Table("options", options) +
         Table("value_options", value_options) + Table("requested", requested) +
         Table("argument_requested", argument_requested);
}

}  // namespace

std::string GenBashCompletion(const Command& root) {
  // The arguments stand in the order of the template's {0} to {3}. Braces meant for the shell are
  // doubled in the template, but not in the tables, since fmt does not interpret the text it
  // inserts.
  return fmt::format(kScript, ShellFunctionName(root), Tables(root), kCompletionRequestCommand, ProgramName(root));
}

}  // namespace qavo::cli
