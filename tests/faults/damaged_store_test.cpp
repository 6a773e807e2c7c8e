// End to end: the audit of a store whose file has damaged pages. SQLite's
// quick check runs before any exchange's block and fails the audit (status
// 2) with its first 10 findings, or with SQLite's error when the check itself
// cannot read the file; the audit then reads nothing of the damaged store.

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

const std::string AUDIT = "zolvan::fetcher::Database::audit_fundings()";
const std::string MAIN = "zolvan::fetcher::main()";

constexpr unsigned char TABLE_LEAF = 0x0d;

/// A store of 2000 BTCUSDT fundings: some 15 leaf pages of the table.
fs::path store_of_many_pages(const fs::path &folder) {
  const auto db = folder / "fundings.db";
  sqlite_file file(db);
  file.create_fundings_table();
  const auto first = latest_funding_boundary() - 2000 * FUNDING_INTERVAL_MS;
  file.execute("BEGIN");
  for (int row = 0; row < 2000; ++row)
    file.insert_funding(1, "BTCUSDT", first + row * FUNDING_INTERVAL_MS, 0.0001);
  file.execute("COMMIT");
  return db;
}

/// Sets the byte at `offset` of each of the first `pages` leaf pages of the
/// table to 0xff, as a disk that flips bits would.
void damage_leaves(const fs::path &db, int pages, std::size_t offset) {
  std::string bytes = read_file(db);
  const std::size_t page_size =
      (static_cast<unsigned char>(bytes[16]) << 8U) | static_cast<unsigned char>(bytes[17]);
  int damaged = 0;
  // Page 1 holds the file's header and the schema.
  for (std::size_t page = page_size; page + page_size <= bytes.size() && damaged < pages;
       page += page_size)
    if (static_cast<unsigned char>(bytes[page]) == TABLE_LEAF) {
      bytes[page + offset] = '\xff';
      ++damaged;
    }
  ASSERT_EQ(damaged, pages);
  write_file(db, bytes);
}

/// The rows joined by line feeds (a row may hold several lines), and how
/// many lines that makes.
std::pair<std::string, std::size_t> joined(const std::vector<std::string> &rows) {
  std::string text;
  for (const auto &row : rows)
    text += (text.empty() ? "" : "\n") + row;
  return {text, std::count(text.begin(), text.end(), '\n') + 1};
}

/// The first `count` lines of `text`.
std::string first_lines(const std::string &text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < count && end != std::string::npos; ++line)
    end = text.find('\n', line == 0 ? 0 : end + 1);
  return text.substr(0, end);
}

/// A report's text as the tool had it: the report wraps long lines with a
/// line feed and a margin of two spaces (SQLite's own lines have none).
std::string unwrapped(std::string text) {
  for (auto at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at))
    text.erase(at, 3);
  return text;
}

struct damage_case {
  const char *name;
  int pages;
  std::size_t offset; // in each page
  bool check_runs;    // whether the quick check answers rows (else fails)
};

void PrintTo(const damage_case &c, std::ostream *out) {
  *out << c.name;
}

class DamagedStore : public ::testing::TestWithParam<damage_case> {};

TEST_P(DamagedStore, FailsTheAuditWithWhatSQLiteFound) {
  const auto &c = GetParam();
  const temp_dir work;
  const auto db = store_of_many_pages(work.path());
  damage_leaves(db, c.pages, c.offset);
  // What SQLite itself finds, every finding.
  std::string findings;
  if (c.check_runs) {
    const auto [text, lines] =
        joined(sqlite_file(db, sqlite_file::access::read_only).column("PRAGMA quick_check"));
    ASSERT_NE(text, "ok");
    if (c.pages > 10) {
      ASSERT_GT(lines, 10U);
    }
    findings = first_lines(text, 10);
  }

  const auto run = run_dozozur(
      {"--audit", "fundings", "--exchanges", "binance", "--symbols", "btc", "--db", db.string()});

  EXPECT_EQ(run.status, 2) << run.out;
  const exception_report expected =
      c.check_runs ? exception_report{"Database integrity check failed", findings, {AUDIT, MAIN}}
                   : exception_report{"database disk image is malformed", "", {AUDIT, MAIN}};
  auto reports = reports_in(run.out);
  for (auto &report : reports)
    report.original_message = unwrapped(report.original_message);
  EXPECT_EQ(reports, std::vector<exception_report>{expected});
  EXPECT_EQ(log_messages(run.out), std::vector<std::string>{"Using database: " + db.string()});
}

INSTANTIATE_TEST_SUITE_P(Fault, DamagedStore,
                         ::testing::Values(
                             // The first cell's pointer leads out of the page.
                             damage_case{"CellPointer", 1, 8, true},
                             // More findings than the report shows: the first 10.
                             damage_case{"ManyPages", 12, 8, true},
                             // A page of no known kind: the check itself stops.
                             damage_case{"PageKind", 1, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
