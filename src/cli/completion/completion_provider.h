// A completion provider lists the candidate values of one command argument
// or option for the shell, with a directive that tells the shell what to do
// with them. Commands attach providers to their arguments and options; the
// completion request asks them.
//
// Thread-safety: plain values; a provider runs on the one thread of a run.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::cli {

class Command;

// Bits of a directive; kDefault is none of them.
enum CompletionDirective : int {
  // The shell may add a blank and fall back to its own completion.
  kCompletionDefault = 0,
  // Something failed: ignore the candidates.
  kCompletionError = 1,
  // Add no blank after the candidate.
  kCompletionNoSpace = 2,
  // Offer no file names when no candidate fits.
  kCompletionNoFileComp = 4,
};

struct Completions {
  std::vector<std::string> candidates;
  int directive = kCompletionDefault;
};

// `args` are the arguments already given to `command` (options left out),
// `to_complete` the word being completed.
using CompletionProvider =
    std::function<Completions(const Command& command, std::span<const std::string> args, std::string_view to_complete)>;

}  // namespace qavo::cli
