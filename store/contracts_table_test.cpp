// The table of the contracts the venues list: what a list read whole leaves
// there, run after run, what a venue no longer lists becomes, and a store of
// an earlier version or one another connection keeps locked.

#include "store/contracts_table.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "support/process.hpp"
#include "support/raised.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using commons::contract_terms;
using commons::from_milliseconds;
using dozozur::exchange;

constexpr std::int64_t FIRST_RUN = 1'767'225'600'000; // 2026-01-01
constexpr std::int64_t NEXT_RUN = 1'767'312'000'000;  // a day later

const contract_terms BTCUSDT{true, "BTC", "USDT", "USDT", "linear", 8.0, "TRADING"};
const contract_terms QUARTERLY{false, "BTC", "USDT", "USDT", "linear", {}, "TRADING"};

/// Every row of the table, its fields joined by "|", NULLs named.
std::vector<std::string> contract_rows(const std::filesystem::path &path) {
  return testing::sqlite_file(path).column(
      "SELECT exchange||'|'||symbol||'|'||perpetual||'|'||coalesce(base,'NULL')||'|'||"
      "coalesce(quote,'NULL')||'|'||coalesce(settle,'NULL')||'|'||coalesce(kind,'NULL')||'|'||"
      "coalesce(listed_interval_hours,'NULL')||'|'||coalesce(status,'NULL')||'|'||trading||'|'||"
      "first_seen||'|'||last_seen FROM contracts ORDER BY exchange, symbol");
}

void store_run(Database &db, exchange venue, const std::vector<contract_row> &rows,
               std::int64_t seen) {
  store_listed_contracts(db, venue, rows, from_milliseconds(seen));
}

TEST(ContractsTable, KeepsWhatTheListsSayAndWhenTheyFirstAndLastSaidIt) {
  const struct {
    std::string name;
    std::function<void(Database &)> writes;
    std::vector<std::string> rows;
  } cases[] = {
      {"first list",
       [](Database &db) {
         store_run(db, exchange::binance,
                   {{"BTCUSDT", BTCUSDT, true}, {"BTCUSDT_210924", QUARTERLY, true}}, FIRST_RUN);
       },
       {"1|BTCUSDT|1|BTC|USDT|USDT|linear|8.0|TRADING|1|1767225600000|1767225600000",
        "1|BTCUSDT_210924|0|BTC|USDT|USDT|linear|NULL|TRADING|1|1767225600000|1767225600000"}},
      // The next run's list replaces what it says and when it was last seen;
      // first_seen stays.
      {"next run",
       [](Database &db) {
         store_run(db, exchange::binance, {{"BTCUSDT", BTCUSDT, true}}, FIRST_RUN);
         store_run(db, exchange::binance,
                   {{"BTCUSDT", {true, {}, "USDT", {}, "linear", 4.0, "SETTLING"}, false}},
                   NEXT_RUN);
       },
       {"1|BTCUSDT|1|NULL|USDT|NULL|linear|4.0|SETTLING|0|1767225600000|1767312000000"}},
      // The key is the exchange and the symbol.
      {"exchanges apart",
       [](Database &db) {
         store_run(db, exchange::binance, {{"BTCUSDT", BTCUSDT, true}}, FIRST_RUN);
         store_run(db, exchange::bybit, {{"BTCUSDT", BTCUSDT, false}}, NEXT_RUN);
       },
       {"1|BTCUSDT|1|BTC|USDT|USDT|linear|8.0|TRADING|1|1767225600000|1767225600000",
        "3|BTCUSDT|1|BTC|USDT|USDT|linear|8.0|TRADING|0|1767312000000|1767312000000"}},
      {"an empty list makes the table",
       [](Database &db) { store_run(db, exchange::okx, {}, 0); },
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const testing::temp_dir dir;
    const auto path = dir.path() / "fundings.db";
    {
      Database db(path);
      c.writes(db);
    }
    EXPECT_EQ(contract_rows(path), c.rows);
  }
}

// Gone from every list of its venue: not trading, its row and last_seen kept;
// another venue's rows, and those listed, untouched.
TEST(ContractsTable, MarksWhatNoListHasAsNotTrading) {
  const testing::temp_dir dir;
  const auto path = dir.path() / "fundings.db";
  {
    Database db(path);
    store_run(db, exchange::binance,
              {{"BTCUSDT", BTCUSDT, true}, {"ETHUSDT", BTCUSDT, true}, {"XUSDT", BTCUSDT, false}},
              FIRST_RUN);
    store_run(db, exchange::bybit, {{"SOLUSDT", BTCUSDT, true}}, FIRST_RUN);
    store_run(db, exchange::binance, {{"BTCUSDT", BTCUSDT, true}}, NEXT_RUN);
    mark_unlisted_contracts(db, exchange::binance, {"BTCUSDT"});
  }
  EXPECT_EQ(testing::sqlite_file(path).column(
                "SELECT exchange||'|'||symbol||'|'||trading||'|'||last_seen FROM contracts "
                "ORDER BY exchange, symbol"),
            (std::vector<std::string>{"1|BTCUSDT|1|1767312000000", "1|ETHUSDT|0|1767225600000",
                                      "1|XUSDT|0|1767225600000", "3|SOLUSDT|1|1767225600000"}));
}

// A store of an earlier version gains the table with its first list, its
// fundings untouched; marking what is gone neither needs nor makes it.
TEST(ContractsTable, AnEarlierStoreGainsTheTableWithItsFirstList) {
  const testing::temp_dir dir;
  const auto path = dir.path() / "fundings.db";
  const auto earlier = testing::store_earlier_rows(path, "BTCUSDT", FIRST_RUN);
  const auto tables = [&] {
    return testing::sqlite_file(path).column("SELECT name FROM sqlite_master WHERE type='table' "
                                             "ORDER BY name");
  };
  ASSERT_EQ(tables(), std::vector<std::string>{"fundings"});
  {
    Database db(path);
    mark_unlisted_contracts(db, exchange::binance, {});
  }
  EXPECT_EQ(tables(), std::vector<std::string>{"fundings"});
  {
    Database db(path);
    store_run(db, exchange::binance, {{"BTCUSDT", BTCUSDT, true}}, NEXT_RUN);
  }
  EXPECT_EQ(tables(), (std::vector<std::string>{"contracts", "fundings"}));
  EXPECT_EQ(testing::stored_fundings(path), earlier);
  EXPECT_EQ(contract_rows(path),
            std::vector<std::string>{
                "1|BTCUSDT|1|BTC|USDT|USDT|linear|8.0|TRADING|1|1767312000000|1767312000000"});
}

// Another connection's write lock past the lock wait fails the whole list,
// with SQLite's message, at the function's location; nothing of it stays.
// With nothing to mark, marking does not write at all.
TEST(ContractsTable, ALockedStoreFailsTheListAndKeepsNothingOfIt) {
  const testing::temp_dir dir;
  const auto path = dir.path() / "fundings.db";
  {
    Database db(path);
    store_run(db, exchange::binance, {{"BTCUSDT", BTCUSDT, true}}, FIRST_RUN);
  }
  const auto before = contract_rows(path);
  testing::sqlite_file other(path);
  other.execute("BEGIN IMMEDIATE");
  {
    Database db(path);
    EXPECT_EQ(testing::failure_of([&] {
                store_run(db, exchange::binance,
                          {{"BTCUSDT", QUARTERLY, false}, {"ETHUSDT", BTCUSDT, true}}, NEXT_RUN);
              }),
              (testing::failure_text{
                  "database is locked", "", {"zolvan::fetcher::store_listed_contracts()"}}));
    EXPECT_FALSE(
        testing::failure_of([&] { mark_unlisted_contracts(db, exchange::binance, {"BTCUSDT"}); }));
    EXPECT_EQ(testing::failure_of([&] { mark_unlisted_contracts(db, exchange::binance, {}); }),
              (testing::failure_text{
                  "database is locked", "", {"zolvan::fetcher::mark_unlisted_contracts()"}}));
  }
  other.execute("ROLLBACK");
  EXPECT_EQ(contract_rows(path), before);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
