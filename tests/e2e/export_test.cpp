#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

/// A database in a temporary directory, prepared beside the tool, and runs of
/// the tool in that directory with relative paths, so log lines are fixed.
class ExportTest : public ::testing::Test {
protected:
  // The Binance rows lie before, on, inside and after the edges of the window START to END, so a
  // wrong comparison at either edge changes the exported lines. Tests that need more rows reopen
  // funding.db and add them; the table exists by then.
  void SetUp() override {
    sqlite_file db(dir.path() / "funding.db");
    db.create_fundings_table();
    // One transaction for the whole seed: in SQLite's autocommit mode each insert would be a
    // transaction of its own, with its own write to disk.
    db.execute("BEGIN");
    // Eight hours before START: this row would appear in the btcusdt cases if the start of the
    // period were ignored.
    db.insert_funding(1, "BTCUSDT", utc_milliseconds(2023, 12, 31, 16), 0.0003);
    db.insert_funding(1, "BTCUSDT", utc_milliseconds(2024, 1, 1, 0), 0.0001);
    db.insert_funding(1, "ETHUSDT", utc_milliseconds(2024, 1, 1, 4), -0.0000004);
    // -25.35 millionths, which the file's six decimals show as -0.000025.
    db.insert_funding(1, "BTCUSDT", utc_milliseconds(2024, 1, 1, 8), -0.00002535);
    // This symbol contains both "btc" and "usdt" and also matches "b%m", so it shows that filters
    // match parts of a name. Its rate is the positive twin of the ETHUSDT one at 04:00: 0.000000
    // here, -0.000000 there.
    db.insert_funding(1, "BTCDOMUSDT", utc_milliseconds(2024, 1, 1, 10), 0.0000004);
    db.insert_funding(1, "ETHUSDT", utc_milliseconds(2024, 1, 1, 12), 0.00015);
    // Exactly on END: left out when the period ends at 16:00:00, taken when it ends one second
    // later.
    db.insert_funding(1, "BTCUSDT", utc_milliseconds(2024, 1, 1, 16), -1.5);
    // 999 ms past the second: the file must show 20:00:00, where rounding to the nearest second
    // would give 20:00:01.
    db.insert_funding(1, "ETHUSDT", utc_milliseconds(2024, 1, 1, 20) + 999, 12345.678);
    // Another exchange's row inside every window: never exported.
    db.insert_funding(2, "BTCUSDT", utc_milliseconds(2024, 1, 1, 2), 0.0009);
    // The tool reads the store from another process, which sees committed rows and nothing of an
    // open transaction.
    db.execute("COMMIT");
  }

  // Runs the tool for Binance on the seeded store. `period` holds whole options, so a test can
  // leave one out, and `file` is taken relative to the temporary directory unless it is absolute.
  process_result export_fundings(const std::vector<std::string> &symbols,
                                 const std::vector<std::string> &period,
                                 const std::string &file = "export.csv") {
    // "--symbols" stands last because it takes a list: the symbols are appended right behind it,
    // and the next option, from `period`, ends the list.
    std::vector<std::string> args{"--export", "fundings", "--exchanges", "binance",  "--file",
                                  file,       "--db",     "funding.db",  "--symbols"};
    args.insert(args.end(), symbols.begin(), symbols.end());
    args.insert(args.end(), period.begin(), period.end());
    return run_dozozur(args, {.working_directory = dir.path(), .environment = {}});
  }

  // The default target of export_fundings(); a test that passes another file name can't read its
  // result here.
  std::filesystem::path export_path() const { return dir.path() / "export.csv"; }

  temp_dir dir;
};

// The command line's values come first, then what the log and the file must show. `symbols` and
// `filters` hold the same texts, but the second in sorted order: {"usdt", "btc"} is logged and
// written as {"btc", "usdt"}.
struct export_case {
  const char *name;
  std::vector<std::string> symbols; // as given on the command line
  std::string period_start;
  std::string period_end;
  std::string symbols_line;         // how the log lists the filters
  std::vector<std::string> filters; // in the order of their blocks
  std::string rows;                 // the file after the header
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; without it a failing case is shown as the raw bytes of the struct.
void PrintTo(const export_case &c, std::ostream *out) {
  *out << c.name;
}

// ExportTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ExportCases : public ExportTest, public ::testing::WithParamInterface<export_case> {};

// Compares the file and the log as a whole, so an extra, missing, repeated or reordered line fails
// the case as much as a wrong value does.
TEST_P(ExportCases, WritesTheSelectedRowsAndLogsEachStep) {
  const auto &c = GetParam();
  const auto result =
      export_fundings(c.symbols, {"--period-start", c.period_start, "--period-end", c.period_end});

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(export_path()), EXPORT_HEADER + c.rows);
  // Seven lines come before the first block. The period texts are reused as given because the
  // cases write them in the form the log prints.
  std::vector<std::string> expected_log{
      "Using database: funding.db",   "Exporting fundings",
      "  Path: export.csv",           "  Exchange: binance",
      "  Symbols: " + c.symbols_line, "  Period start: " + c.period_start,
      "  Period end: " + c.period_end};
  // One line per filter, also for a filter that selects no row: "xrp", "h_s" and "b%m" make 7 + 3
  // = 10 lines.
  for (const auto &filter : c.filters)
    expected_log.push_back("Exported fundings for symbol " + filter + " to export.csv");
  EXPECT_EQ(log_messages(result.out), expected_log) << result.out;
}

// Of the eight seeded Binance rows five fall between START and END, at 00:00, 04:00, 08:00, 10:00
// and 12:00; one lies before, one on END and one after it.
const std::string START = "2024-01-01T00:00:00Z";
const std::string END = "2024-01-01T16:00:00Z";

// The expected rows are the blocks of the filters one after another, each in time order, and a row
// that two filters select is written twice. "btc" selects 3 rows and "usdt" all 5 in the window,
// so the overlapping case expects 8 lines. The case name becomes part of the test's name, so it
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Export, ExportCases,
                         ::testing::Values(
                             // ts == start is in, ts == end is out; lower case selects upper case.
                             export_case{"WindowEdgesAndLetterCase",
                                         {"btcusdt"},
                                         START,
                                         END,
                                         "btcusdt",
                                         {"btcusdt"},
                                         "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                         "binance;BTCUSDT;2024-01-01T08:00:00Z;-0.000025;8;\n"},
                             export_case{"OneSecondMoreTakesTheEndRow",
                                         {"btcusdt"},
                                         START,
                                         "2024-01-01T16:00:01Z",
                                         "btcusdt",
                                         {"btcusdt"},
                                         "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                         "binance;BTCUSDT;2024-01-01T08:00:00Z;-0.000025;8;\n"
                                         "binance;BTCUSDT;2024-01-01T16:00:00Z;-1.500000;8;\n"},
                             // Also: rates below half a millionth keep their sign, shown as zero.
                             export_case{"EmptyFilterSelectsEverySymbolInTimeOrder",
                                         {""},
                                         START,
                                         END,
                                         "",
                                         {""},
                                         "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                         "binance;ETHUSDT;2024-01-01T04:00:00Z;-0.000000;8;\n"
                                         "binance;BTCUSDT;2024-01-01T08:00:00Z;-0.000025;8;\n"
                                         "binance;BTCDOMUSDT;2024-01-01T10:00:00Z;0.000000;8;\n"
                                         "binance;ETHUSDT;2024-01-01T12:00:00Z;0.000150;8;\n"},
                             export_case{"OverlappingFiltersWriteOneBlockEachInSetOrder",
                                         {"usdt", "btc"},
                                         START,
                                         END,
                                         "btc, usdt",
                                         {"btc", "usdt"},
                                         "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                         "binance;BTCUSDT;2024-01-01T08:00:00Z;-0.000025;8;\n"
                                         "binance;BTCDOMUSDT;2024-01-01T10:00:00Z;0.000000;8;\n"
                                         "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                         "binance;ETHUSDT;2024-01-01T04:00:00Z;-0.000000;8;\n"
                                         "binance;BTCUSDT;2024-01-01T08:00:00Z;-0.000025;8;\n"
                                         "binance;BTCDOMUSDT;2024-01-01T10:00:00Z;0.000000;8;\n"
                                         "binance;ETHUSDT;2024-01-01T12:00:00Z;0.000150;8;\n"},
                             // "%" and "_" are wildcards; a filter matching nothing still logs.
                             export_case{"WildcardsInsideFilters",
                                         {"xrp", "h_s", "b%m"},
                                         START,
                                         END,
                                         "b%m, h_s, xrp",
                                         {"b%m", "h_s", "xrp"},
                                         "binance;BTCDOMUSDT;2024-01-01T10:00:00Z;0.000000;8;\n"
                                         "binance;ETHUSDT;2024-01-01T04:00:00Z;-0.000000;8;\n"
                                         "binance;ETHUSDT;2024-01-01T12:00:00Z;0.000150;8;\n"},
                             // The time is the whole second; a large rate keeps its integer part.
                             export_case{"SubSecondTimeAndLargeRate",
                                         {"eth"},
                                         START,
                                         "2024-01-02T00:00:00Z",
                                         "eth",
                                         {"eth"},
                                         "binance;ETHUSDT;2024-01-01T04:00:00Z;-0.000000;8;\n"
                                         "binance;ETHUSDT;2024-01-01T12:00:00Z;0.000150;8;\n"
                                         "binance;ETHUSDT;2024-01-01T20:00:00Z;12345.678000;8;\n"},
                             export_case{
                                 "EndNotAfterStartExportsNothing", {""}, END, END, "", {""}, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

/// `rows` stored times of `symbol` from `first_ms` on, `step_minutes` apart.
struct stored_run {
  const char *symbol;
  // Milliseconds since the Unix epoch, UTC, the unit the store keeps.
  std::int64_t first_ms;
  // Zero in runs of a single row, where no step is used; with more rows it would store the same
  // time again.
  int step_minutes;
  int rows;
};

/// A line of a measured export, all of Binance at the rate 0.0001.
struct measured_line {
  const char *symbol;
  const char *time;     // as the file shows it
  const char *interval; // hours; empty where none is measured
};

// One history, the filters, and the lines expected with measured intervals. The period comes last
// and has defaults, so a case that fits the two days from 1 March leaves it out.
struct measured_case {
  const char *name;
  std::vector<stored_run> history; // all at the rate 0.0001
  std::vector<std::string> symbols;
  // In the order of the file: block by block in sorted filter order, by time within a block.
  std::vector<measured_line> lines; // the file after the header
  // As in the plain export the start is included and the end is not: EightHourly stores a fifth
  // row at 08:00 on 2 March, ends its period there and expects four lines.
  std::string period_start = "2024-03-01T00:00:00Z";
  std::string period_end = "2024-03-03T00:00:00Z";
};

/// The measured export of `lines`, under the header.
std::string measured_export(const std::vector<measured_line> &lines) {
  // A semicolon also follows the last field, so a row without a measured interval ends in
  // "0.000100;;" and keeps its number of columns.
  std::string text = EXPORT_HEADER;
  for (const auto &line : lines)
    text += std::string("binance;") + line.symbol + ";" + line.time + ";0.000100;" + line.interval +
            ";\n";
  return text;
}

void PrintTo(const measured_case &c, std::ostream *out) {
  *out << c.name;
}

/// Lines of `text`, each split at its semicolons.
std::vector<std::vector<std::string>> fields_of_lines(const std::string &text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  // A final semicolon adds no field, because getline finds nothing after it.
  // "binance;BTCUSDT;<time>;0.000100;8;" gives five fields, and so does a line ending in ";;",
  // whose fifth field is empty.
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream fields_in(line);
    std::string field;
    while (std::getline(fields_in, field, ';'))
      fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

/// Runs of the tool in a temporary directory on a store holding only the
/// case's history.
class MeasuredIntervals : public ::testing::TestWithParam<measured_case> {
protected:
  /// Exports the case's window into "export.csv", with or without the flag.
  process_result export_fundings(const measured_case &c, bool measured) const {
    std::vector<std::string> args{"--export",       "fundings",     "--exchanges",  "binance",
                                  "--file",         "export.csv",   "--db",         "funding.db",
                                  "--period-start", c.period_start, "--period-end", c.period_end,
                                  "--symbols"};
    // The symbols must directly follow "--symbols"; the flag behind them starts with dashes and so
    // ends the list.
    args.insert(args.end(), c.symbols.begin(), c.symbols.end());
    // The one difference between the two runs of a case, so a difference in their output comes
    // from the flag.
    if (measured) args.emplace_back("--measured-intervals");
    return run_dozozur(args, {.working_directory = dir.path(), .environment = {}});
  }

  temp_dir dir;
};

// Exports the same store twice, with the flag and without it. The first file is checked against
// the expected lines, then both are compared field by field, so the flag can change nothing but
// the interval.
TEST_P(MeasuredIntervals, WritesEachRowsIntervalAndOtherwiseThePlainExport) {
  const auto &c = GetParam();
  {
    sqlite_file db(dir.path() / "funding.db");
    db.create_fundings_table();
    db.execute("BEGIN");
    // Rows go in run by run, so the order of insertion need not be the order of time, as with the
    // two interleaved symbols. The product is taken in 64 bits: 32-bit milliseconds would overflow
    // after about 24.8 days. Row 2 of an 8-hour run lies 2 * 480 * 60,000 = 57,600,000 ms, or 16
    // hours, after the first.
    for (const auto &run : c.history)
      for (int row = 0; row < run.rows; ++row)
        db.insert_funding(1, run.symbol,
                          run.first_ms + std::int64_t{row} * run.step_minutes * 60'000, 0.0001);
    // The inner block ends here too, so this connection's object is gone before the tool opens the
    // file.
    db.execute("COMMIT");
  }

  const auto measured = export_fundings(c, true);
  // Read now, because the plain run below writes to the same export.csv and replaces it.
  const std::string measured_file = read_file(dir.path() / "export.csv");
  const auto plain = export_fundings(c, false);

  EXPECT_EQ(measured.status, 0);
  EXPECT_EQ(measured_file, measured_export(c.lines));

  // The same log and the same lines as without the flag, but for the interval.
  EXPECT_EQ(log_messages(measured.out), log_messages(plain.out)) << measured.out;
  const auto measured_lines = fields_of_lines(measured_file);
  const auto plain_lines = fields_of_lines(read_file(dir.path() / "export.csv"));
  // Stops the test on a mismatch: the loop uses one index for both lists.
  ASSERT_EQ(measured_lines.size(), plain_lines.size());
  for (std::size_t i = 1; i < plain_lines.size(); ++i) {
    // Five fields are needed before the code below reads field 4 and copies the first four.
    ASSERT_EQ(plain_lines[i].size(), 5u) << "line " << i;
    // Without the flag the interval is 8 whatever the stored steps are, also for histories with a
    // funding every four hours or every hour.
    EXPECT_EQ(plain_lines[i][4], "8") << "line " << i;
    auto without_interval = measured_lines[i];
    // Leaves exchange, symbol, time and rate. A line with fewer fields would be padded with empty
    // ones and then differ from the plain line.
    without_interval.resize(4);
    EXPECT_EQ(without_interval,
              std::vector<std::string>(plain_lines[i].begin(), plain_lines[i].begin() + 4))
        << "line " << i;
  }
}

/// A time of March 2024, UTC.
std::int64_t march(int day, int hour, int minute = 0, int second = 0) {
  return utc_milliseconds(2024, 3, day, hour, minute, second);
}

// A row's interval comes from the step ending at it, and a symbol's first stored row takes that of
// the step after it: rows at 00:00 and 04:00 both expect "4". Jittered steps, such as 04:00:00 to
// 07:59:59, are 239 minutes 59 seconds and round to 240, or 4 hours. A row before the period
// counts as well: the one at 16:00 on 29 February starts the history of the window case. With the
// filters "xau" and "usdt" the "usdt" block comes first, 6 lines and then 4.
INSTANTIATE_TEST_SUITE_P(
    Export, MeasuredIntervals,
    ::testing::Values(
        measured_case{"EightHourly",
                      {{"BTCUSDT", march(1, 0), 480, 5}},
                      {"btc"},
                      {{"BTCUSDT", "2024-03-01T00:00:00Z", "8"},
                       {"BTCUSDT", "2024-03-01T08:00:00Z", "8"},
                       {"BTCUSDT", "2024-03-01T16:00:00Z", "8"},
                       {"BTCUSDT", "2024-03-02T00:00:00Z", "8"}},
                      "2024-03-01T00:00:00Z",
                      "2024-03-02T08:00:00Z"},
        // A row pays for the step that ends at it: the first shorter step's
        // row has the shorter interval, the row it starts from the longer.
        measured_case{"EightThenFourThenOneHourly",
                      {{"XAUUSDT", march(1, 0), 480, 4},
                       {"XAUUSDT", march(2, 4), 240, 2},
                       {"XAUUSDT", march(2, 9), 60, 2}},
                      {"xau"},
                      {{"XAUUSDT", "2024-03-01T00:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T08:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T16:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-02T00:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-02T04:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-02T08:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-02T09:00:00Z", "1"},
                       {"XAUUSDT", "2024-03-02T10:00:00Z", "1"}}},
        // Two fundings missing after 08:00: the row after the gap keeps the
        // interval in force before it.
        measured_case{"MissingFundings",
                      {{"XAUUSDT", march(1, 0), 240, 3}, {"XAUUSDT", march(1, 20), 240, 2}},
                      {"xau"},
                      {{"XAUUSDT", "2024-03-01T00:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T04:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T08:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T20:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-02T00:00:00Z", "4"}}},
        // A symbol without a regular step has no interval; another with one
        // still has its own.
        measured_case{"SingleRow",
                      {{"ETHUSDT", march(1, 8), 0, 1}, {"XAUUSDT", march(1, 0), 240, 2}},
                      {"usdt"},
                      {{"XAUUSDT", "2024-03-01T00:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T04:00:00Z", "4"},
                       {"ETHUSDT", "2024-03-01T08:00:00Z", ""}}},
        // Steps of 3 and 5 hours, then a gap of 12.
        measured_case{"OnlyIrregularSteps",
                      {{"ETHUSDT", march(1, 0), 180, 2}, {"ETHUSDT", march(1, 8), 720, 2}},
                      {"eth"},
                      {{"ETHUSDT", "2024-03-01T00:00:00Z", ""},
                       {"ETHUSDT", "2024-03-01T03:00:00Z", ""},
                       {"ETHUSDT", "2024-03-01T08:00:00Z", ""},
                       {"ETHUSDT", "2024-03-01T20:00:00Z", ""}}},
        measured_case{"TwoSymbolsInterleavedInTime",
                      {{"BTCUSDT", march(1, 0), 480, 3}, {"XAUUSDT", march(1, 2), 240, 4}},
                      {"usdt"},
                      {{"BTCUSDT", "2024-03-01T00:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T02:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T06:00:00Z", "4"},
                       {"BTCUSDT", "2024-03-01T08:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T10:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T14:00:00Z", "4"},
                       {"BTCUSDT", "2024-03-01T16:00:00Z", "8"}}},
        // Eight-hourly before the window, whose first row ends an 8-hour step
        // from the latest funding before it, as in a wider window; a gap
        // follows, in that interval, until the 4-hour steps set theirs.
        measured_case{
            "WindowStartsBeforeAGap",
            {{"XAUUSDT", march(1, 0) - 8 * 3'600'000, 480, 3}, {"XAUUSDT", march(1, 20), 240, 4}},
            {"xau"},
            {{"XAUUSDT", "2024-03-01T08:00:00Z", "8"},
             {"XAUUSDT", "2024-03-01T20:00:00Z", "8"},
             {"XAUUSDT", "2024-03-02T00:00:00Z", "4"},
             {"XAUUSDT", "2024-03-02T04:00:00Z", "4"},
             {"XAUUSDT", "2024-03-02T08:00:00Z", "4"}},
            "2024-03-01T08:00:00Z",
            "2024-03-03T00:00:00Z"},
        // Stored a second or two off the hour: steps round to whole minutes.
        measured_case{"JitteredTimes",
                      {{"XAUUSDT", march(1, 0, 0, 1), 0, 1},
                       {"XAUUSDT", march(1, 4), 0, 1},
                       {"XAUUSDT", march(1, 7, 59, 59), 0, 1},
                       {"XAUUSDT", march(1, 12, 0, 2), 0, 1}},
                      {"xau"},
                      {{"XAUUSDT", "2024-03-01T00:00:01Z", "4"},
                       {"XAUUSDT", "2024-03-01T04:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T07:59:59Z", "4"},
                       {"XAUUSDT", "2024-03-01T12:00:02Z", "4"}}},
        // 4, 4, 8, 4 hours: the 8 is one missing funding.
        measured_case{"DoubledStepJudgedAGap",
                      {{"XAUUSDT", march(1, 0), 240, 3}, {"XAUUSDT", march(1, 16), 240, 2}},
                      {"xau"},
                      {{"XAUUSDT", "2024-03-01T00:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T04:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T08:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T16:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T20:00:00Z", "4"}}},
        // 4, 4, 8, 8 hours: the interval changed.
        measured_case{"DoubledStepJudgedANewInterval",
                      {{"XAUUSDT", march(1, 0), 240, 2}, {"XAUUSDT", march(1, 8), 480, 3}},
                      {"xau"},
                      {{"XAUUSDT", "2024-03-01T00:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T04:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T08:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T16:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-02T00:00:00Z", "8"}}},
        // Nothing regular follows the doubled step: it is an interval.
        measured_case{"DoubledLastStepJudgedANewInterval",
                      {{"XAUUSDT", march(1, 0), 240, 3}, {"XAUUSDT", march(1, 16), 0, 1}},
                      {"xau"},
                      {{"XAUUSDT", "2024-03-01T00:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T04:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T08:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T16:00:00Z", "8"}}},
        // XAUUSDT is in both blocks, with the same intervals in each.
        measured_case{"SymbolInTwoBlocks",
                      {{"BTCUSDT", march(1, 4), 480, 2},
                       {"XAUUSDT", march(1, 0), 480, 3},
                       {"XAUUSDT", march(1, 20), 0, 1}},
                      {"xau", "usdt"},
                      {{"XAUUSDT", "2024-03-01T00:00:00Z", "8"},
                       {"BTCUSDT", "2024-03-01T04:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T08:00:00Z", "8"},
                       {"BTCUSDT", "2024-03-01T12:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T16:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T20:00:00Z", "4"},
                       {"XAUUSDT", "2024-03-01T00:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T08:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T16:00:00Z", "8"},
                       {"XAUUSDT", "2024-03-01T20:00:00Z", "4"}}},
        // "_" is a wildcard of the export's filter: ETHUSDT is written, so it
        // is measured too.
        measured_case{
            "WildcardFilter",
            {{"ETHUSDT", march(1, 0), 240, 2}},
            {"h_s"},
            {{"ETHUSDT", "2024-03-01T00:00:00Z", "4"}, {"ETHUSDT", "2024-03-01T04:00:00Z", "4"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExportTest, EmptySetOfFiltersWritesTheHeaderOnly) {
  zolvan::fetcher::Database db(dir.path() / "funding.db");
  const auto till = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(utc_milliseconds(2025, 1, 1, 0)));

  const auto out = captured_stdout([&] {
    db.export_fundings({{zolvan::dozozur::exchange::binance, "binance"}}, {}, {}, {}, till,
                       export_path());
  });

  EXPECT_EQ(read_file(export_path()), EXPORT_HEADER);
  EXPECT_EQ(log_messages(out),
            (std::vector<std::string>{"Exporting fundings", "  Path: " + export_path().string(),
                                      "  Exchange: binance",
                                      "  Symbols: ", "  Period start: 1970-01-01T00:00:00Z",
                                      "  Period end: 2025-01-01T00:00:00Z"}));
}

// One row an hour in the past and one an hour ahead: with no end given, the first is exported and
// the second is not. The wide margins keep the result independent of how long the test takes.
TEST_F(ExportTest, MissingPeriodEndExportsUpToNow) {
  const auto now = std::chrono::system_clock::now();
  // Whole seconds, so the stored time and the text expected in the file agree exactly.
  const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  const std::int64_t recent = (now_seconds - 3600) * 1000;
  {
    sqlite_file db(dir.path() / "funding.db");
    db.insert_funding(1, "XRPUSDT", recent, 0.0002);
    db.insert_funding(1, "XRPUSDT", (now_seconds + 3600) * 1000, 0.0003);
  }

  const auto result = export_fundings({"xrp"}, {"--period-start", START});

  EXPECT_EQ(read_file(export_path()),
            EXPORT_HEADER + ("binance;XRPUSDT;" + utc_text(recent) + ";0.000200;8;\n"));

  // The log shows the instant used as the end: the time of the run.
  const auto messages = log_messages(result.out);
  // One line for the database, six that describe the export and one for the filter; the period end
  // is the seventh, index 6.
  ASSERT_EQ(messages.size(), 8u) << result.out;
  const std::string prefix = "  Period end: ";
  // Has to hold before the next step, which skips the length of the prefix inside this message.
  ASSERT_EQ(messages[6].substr(0, prefix.size()), prefix);
  // Zeroed first, because strptime sets the fields named in the format and may leave others
  // untouched.
  std::tm shown{};
  // The format has a literal Z and sets no time zone; timegm below reads the fields as UTC, where
  // mktime would take them as local time.
  ASSERT_NE(strptime(messages[6].c_str() + prefix.size(), "%Y-%m-%dT%H:%M:%SZ", &shown), nullptr);
  // The tool reads the clock some time after the test does, so up to a minute of difference is
  // accepted.
  EXPECT_LE(std::abs(timegm(&shown) - now_seconds), 60) << messages[6];
}

// Each selected exchange in turn under one header, in the run's order
// whatever the command line's: its log block, then its filters' blocks; a
// symbol's name is matched as each exchange spells it.
TEST_F(ExportTest, EveryExchangeInTurnUnderOneHeader) {
  {
    sqlite_file db(dir.path() / "funding.db");
    db.insert_funding(3, "BTCUSDT", utc_milliseconds(2024, 1, 1, 0), 0.0002);
    db.insert_funding(2, "BTC-USDT-SWAP", utc_milliseconds(2024, 1, 1, 8), -0.0001);
    db.insert_funding(2, "ETH-USDT-SWAP", utc_milliseconds(2024, 1, 1, 8), 0.0004);
    db.insert_funding(5, "BTCPERP", utc_milliseconds(2024, 1, 1, 4), 0.0003);
  }
  const auto result =
      run_dozozur({"--export", "fundings", "--exchanges", "bitget", "bybit", "OKX", "binance",
                   "--file", "export.csv", "--db", "funding.db", "--symbols", "btc",
                   "--period-start", START, "--period-end", END},
                  {.working_directory = dir.path(), .environment = {}});

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(export_path()), EXPORT_HEADER +
                                          "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                          "binance;BTCUSDT;2024-01-01T08:00:00Z;-0.000025;8;\n"
                                          "binance;BTCDOMUSDT;2024-01-01T10:00:00Z;0.000000;8;\n"
                                          "okx;BTCUSDT;2024-01-01T02:00:00Z;0.000900;8;\n"
                                          "okx;BTC-USDT-SWAP;2024-01-01T08:00:00Z;-0.000100;8;\n"
                                          "bybit;BTCUSDT;2024-01-01T00:00:00Z;0.000200;8;\n"
                                          "bitget;BTCPERP;2024-01-01T04:00:00Z;0.000300;8;\n");
  std::vector<std::string> expected_log{"Using database: funding.db"};
  for (const char *exchange : {"binance", "okx", "bybit", "bitget"})
    expected_log.insert(expected_log.end(),
                        {"Exporting fundings", "  Path: export.csv",
                         std::string("  Exchange: ") + exchange, "  Symbols: btc",
                         "  Period start: " + START, "  Period end: " + END,
                         "Exported fundings for symbol btc to export.csv"});
  EXPECT_EQ(log_messages(result.out), expected_log) << result.out;
}

/// A store of three exchanges' rows beside their stored contracts: the BTC
/// and ETH perpetuals, contracts whose names hold BTC but whose base is
/// another coin (WBTC, BTCDOM) or that are no perpetual (a quarterly), and
/// symbols stored without a contract row.
class ContractsExport : public ::testing::Test {
protected:
  void SetUp() override {
    sqlite_file db(dir.path() / "funding.db");
    db.create_fundings_table();
    db.create_contracts_table();
    db.execute("BEGIN");
    const struct {
      int exchange;
      const char *symbol;
      int hour;
      double rate;
    } rows[] = {
        {1, "BTCUSDT", 0, 0.0001},       {1, "BTCUSDT", 8, 0.0002},
        {1, "BTCUSD_PERP", 4, 0.0003},   {1, "BTCUSDT_240329", 2, 0.0004},
        {1, "WBTCUSDT", 3, 0.0005},      {1, "BTCDOMUSDT", 5, 0.0006},
        {1, "ETHUSDT", 6, -0.0001},      {1, "XRPUSDT", 7, 0.0007},
        {2, "BTC-USDT-SWAP", 0, 0.0001}, {2, "ETH-USD-SWAP", 8, -0.0002},
        {2, "ETH-USDT-SWAP", 4, 0.0003}, {4, "BTC", 1, 0.0000125},
        {4, "BTC", 2, 0.0000125},        {4, "kPEPE", 1, -0.00002535},
    };
    for (const auto &row : rows)
      db.insert_funding(row.exchange, row.symbol, utc_milliseconds(2024, 1, 1, row.hour), row.rate);
    // No row for XRPUSDT and ETH-USDT-SWAP; ETHUSDT's settle currency unknown.
    db.execute("INSERT INTO contracts (exchange, symbol, perpetual, base, quote, settle, trading, "
               "first_seen, last_seen) VALUES "
               "(1, 'BTCUSDT', 1, 'BTC', 'USDT', 'USDT', 1, 0, 0),"
               "(1, 'BTCUSD_PERP', 1, 'BTC', 'USD', 'BTC', 1, 0, 0),"
               "(1, 'BTCUSDT_240329', 0, 'BTC', 'USDT', 'USDT', 1, 0, 0),"
               "(1, 'WBTCUSDT', 1, 'WBTC', 'USDT', 'USDT', 1, 0, 0),"
               "(1, 'BTCDOMUSDT', 1, 'BTCDOM', 'USDT', 'USDT', 1, 0, 0),"
               "(1, 'ETHUSDT', 1, 'ETH', 'USDT', NULL, 1, 0, 0),"
               "(1, 'ETHUSDC', 1, 'ETH', 'USDC', 'USDC', 1, 0, 0),"
               "(2, 'BTC-USDT-SWAP', 1, 'BTC', 'USDT', 'USDT', 1, 0, 0),"
               "(2, 'ETH-USD-SWAP', 1, 'ETH', 'USD', 'ETH', 1, 0, 0),"
               "(4, 'BTC', 1, 'BTC', 'USDC', 'USDC', 1, 0, 0),"
               "(4, 'kPEPE', 1, 'kPEPE', 'USDC', 'USDC', 1, 0, 0)");
    db.execute("COMMIT");
  }

  /// Runs the tool in the store's directory, with a window around the rows.
  process_result run(std::vector<std::string> args) const {
    args.insert(args.end(), {"--db", "funding.db", "--period-start", "2024-01-01T00:00:00Z",
                             "--period-end", "2024-01-01T12:00:00Z"});
    return run_dozozur(args, {.working_directory = dir.path(), .environment = {}});
  }

  std::string exported() const { return read_file(dir.path() / "export.csv"); }

  temp_dir dir;
};

/// The log of an export's or an audit's start for `exchange`.
std::vector<std::string> block_header(const char *first_line, const char *exchange,
                                      const std::string &symbols, const std::string &coins,
                                      bool with_path = true) {
  std::vector<std::string> lines{first_line};
  if (with_path) lines.emplace_back("  Path: export.csv");
  lines.push_back(std::string("  Exchange: ") + exchange);
  lines.push_back("  Symbols: " + symbols);
  if (!coins.empty()) lines.push_back("  Coins: " + coins);
  lines.insert(lines.end(),
               {"  Period start: 2024-01-01T00:00:00Z", "  Period end: 2024-01-01T12:00:00Z"});
  return lines;
}

// Exactly the BTC and ETH perpetuals of every exchange, in one block of
// each exchange's in time order, exported and audited; nothing of WBTC,
// BTCDOM, the quarterly, or the symbols without a contract row.
TEST_F(ContractsExport, CoinsSelectTheirPerpetualsOnEveryExchange) {
  const auto result =
      run({"--export", "fundings", "--audit", "fundings", "--file", "export.csv", "--exchanges",
           "binance", "okx", "hyperliquid", "--coins", "ETH", "btc"});

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(exported(), EXPORT_HEADER + "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                        "binance;BTCUSD_PERP;2024-01-01T04:00:00Z;0.000300;8;\n"
                                        "binance;ETHUSDT;2024-01-01T06:00:00Z;-0.000100;8;\n"
                                        "binance;BTCUSDT;2024-01-01T08:00:00Z;0.000200;8;\n"
                                        "okx;BTC-USDT-SWAP;2024-01-01T00:00:00Z;0.000100;8;\n"
                                        "okx;ETH-USD-SWAP;2024-01-01T08:00:00Z;-0.000200;8;\n"
                                        "hyperliquid;BTC;2024-01-01T01:00:00Z;0.000013;8;\n"
                                        "hyperliquid;BTC;2024-01-01T02:00:00Z;0.000013;8;\n");

  std::vector<std::string> expected{"Using database: funding.db"};
  for (const char *exchange : {"binance", "okx", "hyperliquid"}) {
    const auto header = block_header("Exporting fundings", exchange, "", "btc, eth");
    expected.insert(expected.end(), header.begin(), header.end());
    expected.emplace_back("Exported fundings for coins btc, eth to export.csv");
  }
  const std::pair<const char *, std::vector<std::string>> audits[] = {
      {"binance",
       {"BTCUSDT: 2 fundings from 2024-01-01T00:00:00Z to 2024-01-01T08:00:00Z, every 8h, "
        "complete",
        "BTCUSD_PERP: 1 funding at 2024-01-01T04:00:00Z, complete",
        "ETHUSDT: 1 funding at 2024-01-01T06:00:00Z, complete",
        "Audit: 3 symbols, 4 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
      {"okx",
       {"BTC-USDT-SWAP: 1 funding at 2024-01-01T00:00:00Z, complete",
        "ETH-USD-SWAP: 1 funding at 2024-01-01T08:00:00Z, complete",
        "Audit: 2 symbols, 2 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
      {"hyperliquid",
       {"BTC: 2 fundings from 2024-01-01T01:00:00Z to 2024-01-01T02:00:00Z, every 1h, complete",
        "Audit: 1 symbols, 2 fundings, 0 gaps, 0 fundings missing, 0 stale"}},
  };
  for (const auto &[exchange, lines] : audits) {
    const auto header = block_header("Auditing fundings...", exchange, "", "btc, eth", false);
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(log_messages(result.out), expected) << result.out;
}

// With --symbols too: the filters' blocks, then the coins' block, a contract
// both select in each; the audit judges each selected symbol once.
TEST_F(ContractsExport, CoinsBlockFollowsTheFiltersBlocks) {
  const auto result =
      run({"--export", "fundings", "--audit", "fundings", "--file", "export.csv", "--exchanges",
           "binance", "--symbols", "xrp", "btcusdt", "--coins", "btc"});

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(exported(), EXPORT_HEADER + "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                        "binance;BTCUSDT_240329;2024-01-01T02:00:00Z;0.000400;8;\n"
                                        "binance;WBTCUSDT;2024-01-01T03:00:00Z;0.000500;8;\n"
                                        "binance;BTCUSDT;2024-01-01T08:00:00Z;0.000200;8;\n"
                                        "binance;XRPUSDT;2024-01-01T07:00:00Z;0.000700;8;\n"
                                        "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n"
                                        "binance;BTCUSD_PERP;2024-01-01T04:00:00Z;0.000300;8;\n"
                                        "binance;BTCUSDT;2024-01-01T08:00:00Z;0.000200;8;\n");
  auto expected = block_header("Exporting fundings", "binance", "btcusdt, xrp", "btc");
  expected.insert(expected.begin(), "Using database: funding.db");
  const auto audit = block_header("Auditing fundings...", "binance", "btcusdt, xrp", "btc", false);
  for (const auto &line :
       std::vector<std::string>{"Exported fundings for symbol btcusdt to export.csv",
                                "Exported fundings for symbol xrp to export.csv",
                                "Exported fundings for coins btc to export.csv"})
    expected.push_back(line);
  expected.insert(expected.end(), audit.begin(), audit.end());
  expected.insert(
      expected.end(),
      {"BTCUSDT: 2 fundings from 2024-01-01T00:00:00Z to 2024-01-01T08:00:00Z, every 8h, complete",
       "BTCUSDT_240329: 1 funding at 2024-01-01T02:00:00Z, complete",
       "BTCUSD_PERP: 1 funding at 2024-01-01T04:00:00Z, complete",
       "WBTCUSDT: 1 funding at 2024-01-01T03:00:00Z, complete",
       "XRPUSDT: 1 funding at 2024-01-01T07:00:00Z, complete",
       "Audit: 5 symbols, 6 fundings, 0 gaps, 0 fundings missing, 0 stale"});
  EXPECT_EQ(log_messages(result.out), expected) << result.out;
}

struct unified_case {
  const char *name;
  std::vector<std::string> flags; // besides --unified-symbols
  std::string rows;               // the file after the header
};

void PrintTo(const unified_case &c, std::ostream *out) {
  *out << c.name;
}

class UnifiedSymbols : public ContractsExport,
                       public ::testing::WithParamInterface<unified_case> {};

// The sixth field from each row's contract, empty where its base, quote or
// settle currency is not known or it has no row; the other fields as the
// other flags write them.
TEST_P(UnifiedSymbols, AddsEachRowsContractAsTheSixthField) {
  const auto &c = GetParam();
  std::vector<std::string> args{"--export",    "fundings", "--file",           "export.csv",
                                "--exchanges", "binance",  "hyperliquid",      "--symbols",
                                "eth",         "xrp",      "--unified-symbols"};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  const auto result = run(args);

  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(
      exported(),
      "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;unified_symbol;\n" +
          c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Export, UnifiedSymbols,
    ::testing::Values(
        unified_case{"Alone",
                     {"--coins", "btc"},
                     "binance;ETHUSDT;2024-01-01T06:00:00Z;-0.000100;8;;\n"
                     "binance;XRPUSDT;2024-01-01T07:00:00Z;0.000700;8;;\n"
                     "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;BTC/USDT:USDT;\n"
                     "binance;BTCUSD_PERP;2024-01-01T04:00:00Z;0.000300;8;BTC/USD:BTC;\n"
                     "binance;BTCUSDT;2024-01-01T08:00:00Z;0.000200;8;BTC/USDT:USDT;\n"
                     "hyperliquid;BTC;2024-01-01T01:00:00Z;0.000013;8;BTC/USDC:USDC;\n"
                     "hyperliquid;BTC;2024-01-01T02:00:00Z;0.000013;8;BTC/USDC:USDC;\n"},
        // The coins' symbols are measured as the filters' are; one row has no
        // regular step, so no interval.
        unified_case{"MeasuredIntervals",
                     {"--coins", "btc", "--measured-intervals"},
                     "binance;ETHUSDT;2024-01-01T06:00:00Z;-0.000100;;;\n"
                     "binance;XRPUSDT;2024-01-01T07:00:00Z;0.000700;;;\n"
                     "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;BTC/USDT:USDT;\n"
                     "binance;BTCUSD_PERP;2024-01-01T04:00:00Z;0.000300;;BTC/USD:BTC;\n"
                     "binance;BTCUSDT;2024-01-01T08:00:00Z;0.000200;8;BTC/USDT:USDT;\n"
                     "hyperliquid;BTC;2024-01-01T01:00:00Z;0.000013;1;BTC/USDC:USDC;\n"
                     "hyperliquid;BTC;2024-01-01T02:00:00Z;0.000013;1;BTC/USDC:USDC;\n"},
        unified_case{"MeasuredIntervalsAndExactRates",
                     {"--measured-intervals", "--exact-rates"},
                     "binance;ETHUSDT;2024-01-01T06:00:00Z;-0.0001;;;\n"
                     "binance;XRPUSDT;2024-01-01T07:00:00Z;0.0007;;;\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Rates of every size, each written so that it reads back as stored: the
// exact lines, and each rate field read back against the store.
TEST(ExactRates, EveryStoredRateReadsBackFromTheFile) {
  const temp_dir dir;
  const double rates[] = {0.0000125, -0.00002535,
                          0.0001,    -0.0000004,
                          0.0,       -0.0,
                          1e-7,      -1.5,
                          12345.678, 0.30000000000000004,
                          1e-12,     -7.5e-9,
                          0.000375,  0.0000833333333333333};
  {
    sqlite_file db(dir.path() / "funding.db");
    db.create_fundings_table();
    db.execute("BEGIN");
    for (std::size_t i = 0; i < std::size(rates); ++i)
      db.insert_funding(4, "BTC", utc_milliseconds(2024, 1, 1, static_cast<int>(i)), rates[i]);
    db.execute("COMMIT");
  }
  const auto result =
      run_dozozur({"--export", "fundings", "--exchanges", "hyperliquid", "--file", "export.csv",
                   "--db", "funding.db", "--symbols", "btc", "--period-start",
                   "2024-01-01T00:00:00Z", "--period-end", "2024-01-02T00:00:00Z", "--exact-rates"},
                  {.working_directory = dir.path(), .environment = {}});

  EXPECT_EQ(result.status, 0) << result.out;
  const std::string file = read_file(dir.path() / "export.csv");
  EXPECT_EQ(file, EXPORT_HEADER +
                      "hyperliquid;BTC;2024-01-01T00:00:00Z;0.0000125;8;\n"
                      "hyperliquid;BTC;2024-01-01T01:00:00Z;-0.00002535;8;\n"
                      "hyperliquid;BTC;2024-01-01T02:00:00Z;0.0001;8;\n"
                      "hyperliquid;BTC;2024-01-01T03:00:00Z;-0.0000004;8;\n"
                      "hyperliquid;BTC;2024-01-01T04:00:00Z;0;8;\n"
                      "hyperliquid;BTC;2024-01-01T05:00:00Z;0;8;\n"
                      "hyperliquid;BTC;2024-01-01T06:00:00Z;0.0000001;8;\n"
                      "hyperliquid;BTC;2024-01-01T07:00:00Z;-1.5;8;\n"
                      "hyperliquid;BTC;2024-01-01T08:00:00Z;12345.678;8;\n"
                      "hyperliquid;BTC;2024-01-01T09:00:00Z;0.30000000000000004;8;\n"
                      "hyperliquid;BTC;2024-01-01T10:00:00Z;0.000000000001;8;\n"
                      "hyperliquid;BTC;2024-01-01T11:00:00Z;-0.0000000075;8;\n"
                      "hyperliquid;BTC;2024-01-01T12:00:00Z;0.000375;8;\n"
                      "hyperliquid;BTC;2024-01-01T13:00:00Z;0.0000833333333333333;8;\n");
  const auto lines = fields_of_lines(file);
  const auto stored = stored_fundings(dir.path() / "funding.db");
  ASSERT_EQ(lines.size(), stored.size() + 1);
  for (std::size_t i = 0; i < stored.size(); ++i)
    EXPECT_EQ(std::strtod(lines[i + 1].at(3).c_str(), nullptr), stored[i].rate) << i;
}

TEST_F(ExportTest, ExistingFileIsReplaced) {
  // Far longer than the export, so any old content left behind the new rows would show.
  write_file(export_path(), std::string(100000, 'x') + "\n");
  export_fundings({"btcdom"}, {"--period-start", START, "--period-end", END});
  EXPECT_EQ(read_file(export_path()),
            EXPORT_HEADER + "binance;BTCDOMUSDT;2024-01-01T10:00:00Z;0.000000;8;\n");

  // No seeded symbol matches, so the row written just before must be gone and the header alone
  // remain.
  export_fundings({"xrp"}, {"--period-start", START, "--period-end", END});
  EXPECT_EQ(read_file(export_path()), EXPORT_HEADER);
}

struct unwritable_case {
  const char *name;
  // Relative to the run's directory, except for the device, which is given by its absolute path.
  std::string file;
  // The system's text for the failed operation, reported next to the tool's own message.
  std::string original_message;
};

void PrintTo(const unwritable_case &c, std::ostream *out) {
  *out << c.name;
}

class UnwritableExport : public ExportTest,
                         public ::testing::WithParamInterface<unwritable_case> {};

// Each case expects exactly one report and the exit status 1. The report lists its locations from
// the inside out: the export first, then main.
TEST_P(UnwritableExport, IsReportedAndEndsTheRun) {
  const auto &c = GetParam();
  // Made for each case, though only the one named Directory writes to it.
  std::filesystem::create_directory(dir.path() / "a_directory");

  const auto result =
      export_fundings({"btc"}, {"--period-start", START, "--period-end", END}, c.file);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(reports_in(result.out),
            (std::vector<exception_report>{
                {"Export file could not be written: " + c.file,
                 c.original_message,
                 {"zolvan::fetcher::Database::export_fundings()", "zolvan::fetcher::main()"}}}));
}

// The three texts are those of ENOENT, EISDIR and ENOSPC. /dev/full is a Linux device on which
// every write fails as if the disk were full.
INSTANTIATE_TEST_SUITE_P(
    Export, UnwritableExport,
    ::testing::Values(unwritable_case{"MissingDirectory", "missing/export.csv",
                                      "No such file or directory"},
                      unwritable_case{"Directory", "a_directory", "Is a directory"},
                      // Opens fine; the buffered rows fail when they are flushed.
                      unwritable_case{"FullDevice", "/dev/full", "No space left on device"}),
    [](const auto &info) { return std::string(info.param.name); });

// The file is opened before any row is read: a failed open logs no block.
TEST_F(ExportTest, FailedOpenExportsNoBlock) {
  const auto result =
      export_fundings({"btc"}, {"--period-start", START, "--period-end", END}, "missing/x.csv");
  const auto messages = log_messages(result.out);
  // The database line and the six that describe the export; an eighth would mean that a block was
  // logged as exported.
  ASSERT_EQ(messages.size(), 7u) << result.out;
  EXPECT_EQ(messages.back(), "  Period end: " + END);
  // The tool must not create the missing directory on its way to the failure.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
