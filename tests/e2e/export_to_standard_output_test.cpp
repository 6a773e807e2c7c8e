// End to end: --file - writes the export to standard output, read by another
// process through a pipe, and everything else the run says to standard
// error. A reader that stops early ends the export with its report, not the
// run: the audit still runs.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

const std::string EXPORT = "zolvan::fetcher::Database::export_fundings()";
const std::string MAIN = "zolvan::fetcher::main()";
// About 50 bytes a line: far more than a pipe holds.
constexpr int ROWS = 3000;

/// A store of ROWS recent, complete fundings of BTCUSDT, and runs of the tool
/// on it in a shell pipeline.
class ExportToStandardOutput : public ::testing::Test {
protected:
  void SetUp() override {
    sqlite_file file(db());
    file.create_fundings_table();
    const auto first = latest_funding_boundary() - (ROWS - 1) * FUNDING_INTERVAL_MS;
    file.execute("BEGIN");
    for (int row = 0; row < ROWS; ++row)
      file.insert_funding(1, "BTCUSDT", first + row * FUNDING_INTERVAL_MS, 0.0001 * (row % 7 - 3));
    file.execute("COMMIT");
  }

  fs::path db() const { return work.path() / "fundings.db"; }

  /// Runs the tool's export with --file - and `extra` arguments, its standard
  /// output piped into `reader`, which writes "$1/read"; the tool's standard
  /// error goes to "$1/log", its status to "$1/status".
  process_result export_into(const std::string &reader, const std::string &extra) const {
    return run_process(
        {"sh", "-c",
         "{ \"$2\" --export fundings --exchanges binance --symbols btc --db \"$1/fundings.db\" "
         "--file - " +
             extra + " 2>\"$1/log\"; echo $? >\"$1/status\"; } | " + reader + " >\"$1/read\"",
         "sh", work.path().string(), dozozur_binary().string()});
  }

  std::string read(const char *name) const { return read_file(work.path() / name); }

  temp_dir work;
};

TEST_F(ExportToStandardOutput, HoldsTheExportAloneAndTheLogGoesToStandardError) {
  const auto run = export_into("cat", "--audit fundings");
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(read("status"), "0\n") << read("log");
  EXPECT_EQ(read("read"), export_text(stored_fundings(db())));
  const auto log = log_messages(read("log"));
  EXPECT_TRUE(reports_in(read("log")).empty()) << read("log");
  ASSERT_GE(log.size(), 4u) << read("log");
  EXPECT_EQ(log.at(1), "Exporting fundings");
  EXPECT_EQ(log.at(2), "  Path: -");
  EXPECT_EQ(log.back(), "Audit: 1 symbols, 3000 fundings, 0 gaps, 0 fundings missing, 0 stale");
}

struct early_close_case {
  const char *name;
  std::string extra; // arguments
  int status;
  bool audited;
};

void PrintTo(const early_close_case &c, std::ostream *out) {
  *out << c.name;
}

class ReaderClosingEarly : public ExportToStandardOutput,
                           public ::testing::WithParamInterface<early_close_case> {};

// head takes the first lines and goes: the export fails with the pipe's
// report, the status is an export failure's, and the audit still runs.
TEST_P(ReaderClosingEarly, EndsTheExportWithItsReport) {
  const auto &c = GetParam();
  const auto run = export_into("head -n 2", c.extra);
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(read("status"), std::to_string(c.status) + "\n") << read("log");
  const auto all = export_text(stored_fundings(db()));
  EXPECT_EQ(read("read"), all.substr(0, all.find('\n', all.find('\n') + 1) + 1));
  EXPECT_EQ(reports_in(read("log")),
            (std::vector<exception_report>{
                {"Export file could not be written: -", "Broken pipe", {EXPORT, MAIN}}}));
  const auto log = log_messages(read("log"));
  EXPECT_EQ(!log.empty() && log.back() == "Audit: 1 symbols, 3000 fundings, 0 gaps, 0 fundings "
                                          "missing, 0 stale",
            c.audited)
      << read("log");
}

INSTANTIATE_TEST_SUITE_P(Runs, ReaderClosingEarly,
                         ::testing::Values(early_close_case{"WithoutAudit", "", 1, false},
                                           early_close_case{"WithAudit", "--audit fundings", 2,
                                                            true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
