// The record of each symbol's latest backfill: what a backfill's start, its
// pages and its end leave in the table, and what reads as not completed.

#include "store/backfill_record.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using commons::from_milliseconds;
using dozozur::exchange;

constexpr std::int64_t START = 1'577'836'800'000; // 2020-01-01
constexpr std::int64_t LATER = 1'672'531'200'000; // 2023-01-01
constexpr std::int64_t NEWER = 1'704'067'200'000; // 2024-01-01

TEST(BackfillRecord, KeepsEachSymbolsLatestBackfillAndHowFarItGot) {
  const struct {
    std::string name;
    std::function<void(Database &)> writes;
    std::vector<std::string> rows; // exchange|symbol|requested_start|reached|completed
    std::vector<unfinished_backfill> unfinished; // of Bybit
  } cases[] = {
      {"begun",
       [](Database &db) {
         record_backfill_start(db, exchange::bybit, "BTCUSDT", from_milliseconds(START));
       },
       {"3|BTCUSDT|1577836800000|NULL|0"},
       {{"BTCUSDT", from_milliseconds(START)}}},
      // The oldest time reached so far, whatever order the pages come in.
      {"pages reached back",
       [](Database &db) {
         record_backfill_start(db, exchange::bybit, "BTCUSDT", from_milliseconds(START));
         record_backfill_reached(db, exchange::bybit, "BTCUSDT", from_milliseconds(NEWER));
         record_backfill_reached(db, exchange::bybit, "BTCUSDT", from_milliseconds(LATER));
         record_backfill_reached(db, exchange::bybit, "BTCUSDT", from_milliseconds(NEWER));
       },
       {"3|BTCUSDT|1577836800000|1672531200000|0"},
       {{"BTCUSDT", from_milliseconds(START)}}},
      {"completed",
       [](Database &db) {
         record_backfill_start(db, exchange::bybit, "BTCUSDT", from_milliseconds(START));
         record_backfill_reached(db, exchange::bybit, "BTCUSDT", from_milliseconds(START));
         record_backfill_completed(db, exchange::bybit, "BTCUSDT");
       },
       {"3|BTCUSDT|1577836800000|1577836800000|1"},
       {}},
      // The same backfill run again starts its record afresh.
      {"a completed backfill begun again",
       [](Database &db) {
         record_backfill_start(db, exchange::bybit, "BTCUSDT", from_milliseconds(START));
         record_backfill_completed(db, exchange::bybit, "BTCUSDT");
         record_backfill_start(db, exchange::bybit, "BTCUSDT", from_milliseconds(LATER));
       },
       {"3|BTCUSDT|1672531200000|NULL|0"},
       {{"BTCUSDT", from_milliseconds(LATER)}}},
      {"an unfinished one completed by the next",
       [](Database &db) {
         record_backfill_start(db, exchange::bybit, "BTCUSDT", from_milliseconds(START));
         record_backfill_start(db, exchange::bybit, "BTCUSDT", from_milliseconds(START));
         record_backfill_completed(db, exchange::bybit, "BTCUSDT");
       },
       {"3|BTCUSDT|1577836800000|NULL|1"},
       {}},
      // Per exchange and symbol, in symbol order.
      {"symbols and exchanges apart",
       [](Database &db) {
         record_backfill_start(db, exchange::bybit, "ETHUSDT", from_milliseconds(LATER));
         record_backfill_start(db, exchange::bybit, "BTCUSDT", from_milliseconds(START));
         record_backfill_start(db, exchange::binance, "BTCUSDT", from_milliseconds(START));
         record_backfill_completed(db, exchange::binance, "BTCUSDT");
       },
       {"1|BTCUSDT|1577836800000|NULL|1", "3|BTCUSDT|1577836800000|NULL|0",
        "3|ETHUSDT|1672531200000|NULL|0"},
       {{"BTCUSDT", from_milliseconds(START)}, {"ETHUSDT", from_milliseconds(LATER)}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const testing::temp_dir dir;
    const auto path = dir.path() / "fundings.db";
    {
      Database db(path);
      c.writes(db);
      EXPECT_EQ(unfinished_backfills(db, exchange::bybit, "here"), c.unfinished);
    }
    EXPECT_EQ(testing::sqlite_file(path).column(
                  "SELECT exchange||'|'||symbol||'|'||requested_start||'|'||coalesce(reached,"
                  "'NULL')||'|'||completed FROM backfills ORDER BY exchange, symbol"),
              c.rows);
  }
}

// A store of an earlier version has no such table: it reads as empty, and a
// read does not make it, so that a store on read-only storage reads as ever.
TEST(BackfillRecord, AStoreWithoutTheTableHasNothingUnfinished) {
  const testing::temp_dir dir;
  const auto path = dir.path() / "fundings.db";
  {
    Database db(path);
    EXPECT_TRUE(unfinished_backfills(db, exchange::bybit, "here").empty());
  }
  EXPECT_EQ(testing::sqlite_file(path).column(
                "SELECT count(*) FROM sqlite_master WHERE name = 'backfills'"),
            std::vector<std::string>{"0"});
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
