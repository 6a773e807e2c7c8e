// End to end: empty names on the command line. An empty database path is
// refused before anything is fetched or exported; an empty symbol filter
// keeps its place in the log's list of filters.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

// SQLite would take "" for a private temporary database and drop it at exit:
// a backfill would download for nothing and an export write only its header.
TEST(EmptyInputs, EmptyDatabasePathIsRefusedBeforeAnyFetchOrExport) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", base, 1)}, {perpetual("BTCUSDT", base, 1)}));
  const temp_dir work;

  const auto run = mock.run_dozozur(
      {"--get", "fundings", "--export", "fundings", "--exchanges", "binance", "--symbols", "btc",
       "--period-start", utc_text(base - FUNDING_INTERVAL_MS), "--db", "", "--file", "out.csv"},
      {.working_directory = work.path(), .environment = {}});

  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(reports_in(run.out),
            (std::vector<exception_report>{
                {"Database path is empty",
                 "",
                 {"zolvan::fetcher::Database::Database()", "zolvan::fetcher::main()"}}}));
  EXPECT_EQ(log_messages(run.out), std::vector<std::string>{"Using database: "});
  EXPECT_TRUE(mock.requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(work.path())); // no export file, no database
}

TEST(EmptyInputs, LoggedFiltersKeepAnEmptyOne) {
  const struct {
    std::vector<std::string> symbols; // as given on the command line
    std::vector<std::string> lines;   // the export's log lines that name filters
  } cases[] = {
      {{"", "BTC"},
       {"  Symbols: , btc", "Exported fundings for symbol  to out.csv",
        "Exported fundings for symbol btc to out.csv"}},
      {{""}, {"  Symbols: ", "Exported fundings for symbol  to out.csv"}},
      {{"eth", "BTC"},
       {"  Symbols: btc, eth", "Exported fundings for symbol btc to out.csv",
        "Exported fundings for symbol eth to out.csv"}},
  };
  for (const auto &c : cases) {
    const temp_dir work;
    std::vector<std::string> args{"--export", "fundings", "--exchanges", "binance",  "--db",
                                  "store.db", "--file",   "out.csv",     "--symbols"};
    args.insert(args.end(), c.symbols.begin(), c.symbols.end());
    const auto run = run_dozozur(args, {.working_directory = work.path(), .environment = {}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

    std::vector<std::string> naming_filters;
    for (const auto &message : log_messages(run.out))
      if (message.rfind("  Symbols:", 0) == 0 || message.rfind("Exported fundings", 0) == 0)
        naming_filters.push_back(message);
    EXPECT_EQ(naming_filters, c.lines) << c.symbols.size() << " filters";
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
