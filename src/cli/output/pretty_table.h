// PrettyTable renders the text tables of the tools' listings: header rows,
// then data rows, in columns separated by " | ", each row starting with a
// blank, optionally framed by lines of dashes. A row holding the marker
// kSeparatorMarker in any cell is drawn as a line of dashes instead.
//
// Column widths count bytes; the first column is never cut, the others are
// cut with "..." once the widths add up past MaxCharsPerRow, and padding
// counts characters. Rows may have different numbers of cells; a row keeps
// its trailing blanks. Tables are rendered whole, once.
//
// Thread-safety: a plain value.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/value_text.h"

namespace qavo::cli {

// The cells of one row as text.
using Row = std::vector<std::string>;

// A row of `values` in their default text form.
template <typename... T>
Row MakeRow(const T&... values) {
  return Row{ValueText(values)...};
}

class PrettyTable {
 public:
  static constexpr std::string_view kSeparatorMarker = "--__SEP__--";
  static constexpr std::size_t kDefaultMaxCharsPerRow = 160;

  void AddHeader(Row row) { headers_.push_back(std::move(row)); }
  void AddRow(Row row) { rows_.push_back(std::move(row)); }
  // A one-cell row holding the separator marker.
  void AddSeparator() { rows_.push_back(Row{std::string(kSeparatorMarker)}); }

  // Frame the table with separator lines.
  bool add_seps = false;
  std::size_t max_chars_per_row = kDefaultMaxCharsPerRow;

  // The table without a final line break; "Empty table" when no row has a
  // cell.
  std::string Render() const;
  // The table and a line break, on standard output or on `out`.
  void Print() const;
  void Fprint(std::ostream& out) const;

 private:
  std::vector<Row> headers_;
  std::vector<Row> rows_;
};

}  // namespace qavo::cli
