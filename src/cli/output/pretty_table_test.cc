/*
 * Compares rendered tables whole, trailing blanks included, since padding, cutting and line breaks
 * are what callers see. The cases go from plain column widths over separators and empty tables to
 * the row limit and text beyond ASCII.
 */
#include "cli/output/pretty_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qavo::cli {
namespace {

PrettyTable SmallTable(bool add_seps) {
  PrettyTable table;
  table.add_seps = add_seps;
  table.AddHeader({"A", "BB"});
  table.AddRow(MakeRow("xyz", 7));
  return table;
}

TEST(PrettyTableTest, ColumnsAreAsWideAsTheirWidestCell) {
  EXPECT_EQ(SmallTable(false).Render(),
            " A   | BB\n"
            " xyz | 7 ");
  EXPECT_EQ(SmallTable(true).Render(),
            "----------\n"
            " A   | BB\n"
            "----------\n"
            " xyz | 7 \n"
            "----------");
}

TEST(PrettyTableTest, SeparatorRowsAndShortRows) {
  PrettyTable table;
  table.AddHeader({"User", "Allocations"});
  table.AddSeparator();
  table.AddRow(MakeRow("alice", "a1 a2"));
  table.AddRow({"bob"});
  // One marker in any cell turns the whole row into dashes, so "x" is not shown.
  table.AddRow({"x", PrettyTable::kSeparatorMarker.data()});
  table.AddRow(MakeRow(true, 3.5));
  // The marker counts: the first column is 11 wide.
  EXPECT_EQ(table.Render(),
            " User        | Allocations\n"
            "---------------------------\n"
            " alice       | a1 a2      \n"
            " bob        \n"
            "---------------------------\n"
            " true        | 3.5        ");
}

TEST(PrettyTableTest, TablesWithoutRowsOrWithoutData) {
  PrettyTable empty;
  EXPECT_EQ(empty.Render(), "Empty table");
  std::ostringstream out;
  empty.Fprint(out);
  EXPECT_EQ(out.str(), "Empty table\n");
  // A row without cells adds no column, so the table still counts as empty.
  empty.AddRow({});
  EXPECT_EQ(empty.Render(), "Empty table");

  PrettyTable header_only;
  header_only.AddHeader({"A", "BB"});
  EXPECT_EQ(header_only.Render(), " A | BB\n");
  header_only.add_seps = true;
  // Without data rows, the break that ends the header part and the one before the closing line
  // meet, which leaves an empty line between the last two separators.
  EXPECT_EQ(header_only.Render(), "--------\n A | BB\n--------\n\n--------");
}

TEST(PrettyTableTest, WideRowsCutEveryColumnButTheFirst) {
  PrettyTable wide;
  // The first column alone passes the limit of 160, so the others get width 0: "second" shrinks to
  // the dots, while the empty cell fits and stays empty.
  wide.AddRow({std::string(200, 'w'), "second", ""});
  EXPECT_EQ(wide.Render(), " " + std::string(200, 'w') + " | ... | ");

  PrettyTable cut;
  // Two for the base, four for "head" and five for the second column: "abcdefgh" is cut to
  // "ab...", and "abcde" just fits.
  cut.max_chars_per_row = 2 + 4 + 5;
  cut.AddRow({"head", "abcdefgh"});
  cut.AddRow({"h", "abcde"});
  EXPECT_EQ(cut.Render(), " head | ab...\n h    | abcde");
  // Now two bytes are left, too few for the dots, so two bytes are kept and the dots go past the
  // width.
  cut.max_chars_per_row = 2 + 4 + 2;
  EXPECT_EQ(cut.Render(), " head | ab...\n h    | ab...");
  cut.add_seps = true;
  // The separator counts the capped widths.
  EXPECT_TRUE(cut.Render().starts_with(std::string(8 + 3, '-') + "\n")) << cut.Render();
}

TEST(PrettyTableTest, WidthsCountBytesAndPaddingCountsCharacters) {
  PrettyTable table;
  table.AddRow({"é", "x"});
  table.AddRow({"ab", "y"});
  // "é" is two bytes: the column is 2 wide, so "é" gets one blank.
  EXPECT_EQ(table.Render(), " é  | x\n ab | y");
}

}  // namespace
}  // namespace qavo::cli
