// The audit of one exchange's store: the lines of the symbols whose latest
// backfill did not complete, and their count in the totals.

#include "audit/exchange_audit.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/run_verdict.hpp"
#include "store/backfill_record.hpp"
#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/process.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using commons::from_milliseconds;
using dozozur::exchange;
using testing::HOUR_MS;
using testing::utc_milliseconds;

// Each selected symbol whose backfill did not complete is listed, stored rows
// or not, and needs a person whatever the alert days say; a completed one,
// another exchange's and one the filters leave out are not.
TEST(ExchangeAudit, ListsTheSelectedSymbolsWhoseBackfillDidNotComplete) {
  const testing::temp_dir dir;
  Database db(dir.path() / "fundings.db");
  const auto start = from_milliseconds(utc_milliseconds(2020, 1, 1, 0));
  const auto first = utc_milliseconds(2023, 1, 1, 0);
  for (int i = 0; i < 3; ++i) {
    db.insert_funding(exchange::bybit, "BTCUSDT", from_milliseconds(first + i * 8 * HOUR_MS),
                      0.0001);
    db.insert_funding(exchange::bybit, "ETHUSDT", from_milliseconds(first + i * 8 * HOUR_MS),
                      0.0001);
  }
  record_backfill_start(db, exchange::bybit, "BTCUSDT", start);
  record_backfill_start(db, exchange::bybit, "ETHUSDT", start);
  record_backfill_completed(db, exchange::bybit, "ETHUSDT");
  record_backfill_start(db, exchange::bybit, "ADAUSDT", start); // nothing stored
  record_backfill_start(db, exchange::bybit, "XRPUSDT", start); // not selected
  record_backfill_start(db, exchange::okx, "BTC-USDT-SWAP", start);

  audit_counts totals;
  const auto out = testing::captured_stdout([&] {
    totals =
        audit_fundings(db, {exchange::bybit, "bybit"}, {"btc", "eth", "ada"}, {},
                       from_milliseconds(first), from_milliseconds(first + 24 * HOUR_MS), {}, 7);
  });
  const auto log = testing::log_messages(out);
  ASSERT_GE(log.size(), 4u) << out;
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{
                "ETHUSDT: 3 fundings from 2023-01-01T00:00:00Z to 2023-01-01T16:00:00Z, every "
                "8h, complete",
                "ADAUSDT: backfill from 2020-01-01T00:00:00Z not completed",
                "BTCUSDT: backfill from 2020-01-01T00:00:00Z not completed",
                "Audit: 2 symbols, 6 fundings, 0 gaps, 0 fundings missing, 0 stale, 2 backfills "
                "not completed"}))
      << out;
  EXPECT_EQ(totals.backfills_not_completed, 2);
  EXPECT_TRUE(needs_attention({{totals}}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
