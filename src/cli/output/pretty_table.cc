/*
 * Renders a table in two passes: the first finds each column's widest cell over headers and data
 * and caps the widths to the row limit, the second writes the rows with them. Rendering changes
 * nothing in the table, so it can be repeated after more rows or other settings.
 */
#include "cli/output/pretty_table.h"

#include <algorithm>
#include <iostream>

#include "base/text/utf8.h"

namespace qavo::cli {

namespace {

constexpr std::string_view kEllipsis = "...";

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  // Each step removes one decoded character; the loop ends only because the width is at least 1
  // for text that is not empty.
  for (; !text.empty(); ++count) text.remove_prefix(DecodeRune(text).width);
  return count;
}

// `text` cut to `width` bytes with "...", when longer.
std::string Cut(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  // At a width of 3 or less there is no room for the dots, so they are added on top: width 2 turns
  // "abcde" into "ab...", five bytes.
  const std::size_t kept = width > kEllipsis.size() ? width - kEllipsis.size() : width;
  return std::string(text.substr(0, kept)).append(kEllipsis);
}

void AppendPadded(std::string& line, std::string_view text, std::size_t width) {
  line += text;
  const std::size_t count = CharacterCount(text);
  if (count < width) line.append(width - count, ' ');
}

bool IsSeparatorRow(const Row& row) { return std::ranges::find(row, PrettyTable::kSeparatorMarker) != row.end(); }

}  // namespace

std::string PrettyTable::Render() const {
  std::vector<std::size_t> widths;
  for (const std::vector<Row>* rows : {&headers_, &rows_}) {
    for (const Row& row : *rows) {
      if (row.size() > widths.size()) widths.resize(row.size(), 0);
      // Cells holding the separator marker count too, so a separator row widens its column to at
      // least 11.
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
  }
  if (widths.empty()) return "Empty table";

  std::size_t total = 2;
  bool capped = false;
  // The column that passes the limit gets what is left, and those after it get 0. With a limit of
  // 11 and widths 4 and 8, the total goes from 2 to 6, and the second column shrinks to 5.
  for (std::size_t& width : widths) {
    if (capped) {
      width = 0;
    } else if (total + width > max_chars_per_row) {
      width = max_chars_per_row > total ? max_chars_per_row - total : 0;
      total = max_chars_per_row;
      capped = true;
    } else {
      total += width;
    }
  }
  // Widths 3 and 2 give a total of 7 and 7 + 6 - 3 = 10 dashes, one more than the 9 characters of
  // a full row.
  const std::string separator(total + 3 * widths.size() - 3, '-');

  std::string text;
  const auto append_row = [&](const Row& row) {
    if (IsSeparatorRow(row)) {
      text += separator;
      return;
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      text += i == 0 ? " " : " | ";
      AppendPadded(text, i == 0 ? row[i] : Cut(row[i], widths[i]), widths[i]);
    }
  };

  if (add_seps) text += separator + "\n";
  for (const Row& header : headers_) {
    append_row(header);
    text += "\n";
  }
  if (add_seps) text += separator + "\n";
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // Breaks go before each data row but the first, so the text ends without one.
    if (i > 0) text += "\n";
    append_row(rows_[i]);
  }
  if (add_seps) text += "\n" + separator;
  return text;
}

void PrettyTable::Print() const { Fprint(std::cout); }

void PrettyTable::Fprint(std::ostream& out) const { out << Render() << "\n"; }

}  // namespace qavo::cli
