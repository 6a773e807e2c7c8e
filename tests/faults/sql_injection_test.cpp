// End to end: hostile text in symbol filters and in the symbols an exchange
// lists reaches SQLite only as bound values. The table survives, and an
// export selects exactly what SQL LIKE makes of the filter.

#include <filesystem>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
const std::string HOSTILE_SYMBOL = "'; DROP TABLE fundings; --";

/// What the store must still hold, and only that.
::testing::AssertionResult
table_survives(const fs::path &db, const std::vector<stored_funding> &rows,
               const std::vector<std::string> &tables_made = {"fundings"}) {
  sqlite_file file(db);
  const auto tables = file.column("SELECT name FROM sqlite_master WHERE type = 'table'");
  if (tables != tables_made) return ::testing::AssertionFailure() << tables.size() << " tables";
  if (stored_fundings(db) != rows) return ::testing::AssertionFailure() << "rows changed";
  return ::testing::AssertionSuccess();
}

struct export_case {
  std::string filter;
  std::vector<std::size_t> rows; // indices into the stored rows, in export order
};

// Each filter alone, exported from a store that also holds a symbol named
// like an attack: quotes and statement separators select nothing more than
// their text, "%" and "_" act as LIKE's wildcards.
TEST(FaultInjection, ExportFiltersAreBoundValues) {
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto first = latest_funding_boundary() - 10 * INTERVAL;
  {
    sqlite_file file(db);
    file.create_fundings_table();
    file.insert_funding(1, "BTCUSDT", first, 0.0001);
    file.insert_funding(1, "ETHUSDT", first + INTERVAL, -0.0002);
    file.insert_funding(1, HOSTILE_SYMBOL, first + 2 * INTERVAL, 0.0003);
    file.insert_funding(1, "BTCUSDT", first + 3 * INTERVAL, 0.0004);
  }
  // In time order, as the export writes them.
  const std::vector<stored_funding> by_time{{1, "BTCUSDT", first, 0.0001},
                                            {1, "ETHUSDT", first + INTERVAL, -0.0002},
                                            {1, HOSTILE_SYMBOL, first + 2 * INTERVAL, 0.0003},
                                            {1, "BTCUSDT", first + 3 * INTERVAL, 0.0004}};
  const auto stored = stored_fundings(db);

  const export_case cases[] = {
      {HOSTILE_SYMBOL, {2}}, // its own text, letter case aside
      {"%", {0, 1, 2, 3}},   // any run of characters: every row
      {"') OR 1=1 --", {}},  // no symbol holds this text
      {"\"fundings\"", {}},  // nor this
      {"usd_", {0, 1, 3}},   // "_" matches the T of USDT
      {"btc", {0, 3}},       // the plain case
  };
  for (const auto &filter : cases) {
    SCOPED_TRACE(filter.filter);
    const auto file = work.path() / "fundings.csv";
    const auto run =
        run_dozozur({"--export", "fundings", "--exchanges", "binance", "--db", db.string(),
                     "--file", file.string(), "--symbols", filter.filter});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
    std::vector<stored_funding> expected;
    for (const auto row : filter.rows)
      expected.push_back(by_time[row]);
    EXPECT_EQ(read_file(file), export_text(expected));
    EXPECT_TRUE(table_survives(db, stored));
  }
}

// An exchange that lists a symbol written as an attack: its rows are stored
// under exactly that name, its latest time is looked up by it, and the
// export finds it. (One with a statement separator is not fetched at all: a
// `;` would break the export's lines.)
TEST(FaultInjection, HostileListedSymbolIsStoredAsText) {
  const std::string symbol = "X'||(DROP/**/TABLE/**/fundings)||'";
  // As the symbol travels in the request URL.
  const std::string encoded = "X%27%7C%7C%28DROP%2F%2A%2A%2FTABLE%2F%2A%2A%2Ffundings%29%7C%7C%27";
  const auto first = latest_funding_boundary() - 2 * INTERVAL;
  const mock_exchange mock(mock_config({perpetual(symbol, first, 3)}, {}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto file = work.path() / "fundings.csv";
  const std::vector<std::string> export_args{"--export", "fundings", "--file", file.string()};
  auto args = fetch_args(db, {"drop"});
  args.insert(args.end(), export_args.begin(), export_args.end());
  auto backfill = fetch_args(db, {"drop"}, {.start_ms = first});
  backfill.insert(backfill.end(), export_args.begin(), export_args.end());
  const auto expected = expected_fundings(mock, "dapi", symbol, first);

  const auto stored = mock.run_dozozur(backfill);
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_TRUE(reports_in(stored.out).empty()) << stored.out;
  // The list's contracts and the backfill's record keep the name as it came
  // too.
  const std::vector<std::string> tables{"fundings", "contracts", "backfills"};
  EXPECT_TRUE(table_survives(db, expected, tables));
  EXPECT_EQ(sqlite_file(db).column("SELECT symbol FROM contracts"),
            std::vector<std::string>{symbol});
  EXPECT_EQ(sqlite_file(db).column("SELECT symbol FROM backfills WHERE completed = 1"),
            std::vector<std::string>{symbol});
  EXPECT_EQ(read_file(file), export_text(expected));

  // Without a period only a symbol with stored rows is fetched: the range
  // query found it by its name.
  const auto requests_before = mock.requests().size();
  const auto before = now_ms();
  const auto updated = mock.run_dozozur(args);
  const auto after = now_ms();
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_TRUE(reports_in(updated.out).empty()) << updated.out;
  auto requests = mock.requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(requests_before));
  EXPECT_EQ(targets(requests), expected_targets({{"dapi", ""}, {"dapi", encoded}, {"fapi", ""}},
                                                requests, before, after));
  EXPECT_TRUE(table_survives(db, expected, tables));
  EXPECT_EQ(read_file(file), export_text(expected));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
