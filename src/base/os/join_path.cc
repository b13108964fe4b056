/*
 * Drops empty elements, joins the rest with slashes and rebuilds that text in one left-to-right
 * pass, where `fixed` marks the front of the output that a later ".." must leave alone.
 */
#include "base/os/join_path.h"

#include <algorithm>

namespace qavo {
namespace {

// Lexical clean-up of a path, element by element.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out = rooted ? "/" : "";
  // Length of the part of `out` that ".." may not remove.
  size_t fixed = out.size();
  size_t read = 0;
  while (read < path.size()) {
    const size_t end = std::min(path.find('/', read), path.size());
    const std::string_view element = path.substr(read, end - read);
    read = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > fixed) {
        const size_t slash = out.find_last_of('/');
        // "a/b" is cut at its slash to "a"; "a" has no slash and becomes empty; in "/a" the slash
        // at 0 lies below `fixed`, 1, so the root stays.
        out.resize(slash == std::string::npos || slash < fixed ? fixed : slash);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // A kept ".." cannot be cancelled by the next one: "../.." stays whole.
        fixed = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1 : 0)) out += '/';
    out += element;
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view element : elements) {
    // Without this skip, {"", "users"} would become "/users", a rooted path.
    if (element.empty()) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  return any ? CleanPath(joined) : std::string();
}

}  // namespace qavo
