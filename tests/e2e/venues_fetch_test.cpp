// End to end: OKX and Bybit fetched beside Binance into one store, from the
// mock exchange.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {

using nlohmann::json;

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;

// A backfill over a window: every venue's history of the window stored,
// paged by each venue's rules (OKX's hourly swap takes a page of 400 and one
// of fewer, then an empty one; Bybit's inverse perpetual a page of 200, one
// of fewer, then its oldest row again; its delivery future is never asked
// for), in the run's order, nothing reported.
TEST(VenuesFetch, BackfillOfEveryVenueIntoOneStore) {
  const auto base = latest_funding_boundary();
  const auto start = base - 300 * INTERVAL;
  auto hourly = okx_swap("BTC-USDT-SWAP", base - 599 * HOUR_MS, 600);
  hourly["intervalHours"] = 1;
  const mock_exchange mock(
      with_venues(mock_config({perpetual("BTCUSD_PERP", base - 4 * INTERVAL, 5)},
                              {perpetual("BTCUSDT", base - 4 * INTERVAL, 5)}),
                  {hourly, okx_swap("ETH-USDT-SWAP", base - 4 * INTERVAL, 5)},
                  {bybit_perpetual("BTCUSD", base - 249 * INTERVAL, 250)},
                  {bybit_perpetual("BTCUSDT", base - 9 * INTERVAL, 10),
                   bybit_futures("BTCUSDT-26DEC26", "LinearFutures")}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur({"--get", "fundings", "--exchanges", "bybit", "okx", "binance",
                                     "--symbols", "btc", "--period-start", utc_text(start),
                                     "--period-end", utc_text(base), "--db", db.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", start),
                                 expected_fundings(mock, "fapi", "BTCUSDT", start),
                                 expected_fundings(mock, "okx", "BTC-USDT-SWAP", start),
                                 expected_fundings(mock, "bybit", "BTCUSD", start),
                                 expected_fundings(mock, "bybit", "BTCUSDT", start)}));

  std::vector<std::string> lists;
  for (const auto &message : log_messages(run.out))
    if (message.starts_with("Fetching") && message.find("list") != std::string::npos)
      lists.push_back(message);
  EXPECT_EQ(lists, (std::vector<std::string>{
                       "Fetching COIN-M symbols list from Binance API endpoint...",
                       "Fetching USD-M symbols list from Binance API endpoint...",
                       "Fetching OKX swaps list from OKX API endpoint...",
                       "Fetching Bybit inverse contracts list from Bybit API endpoint...",
                       "Fetching Bybit linear contracts list from Bybit API endpoint..."}))
      << run.out;

  std::vector<std::string> venue_targets;
  for (const auto &request : mock.requests())
    if (!request.target.starts_with("/fapi") && !request.target.starts_with("/dapi"))
      venue_targets.push_back(request.target);
  const auto okx_rows = mock.history("okx").at("BTC-USDT-SWAP");
  const auto bybit_rows = mock.history("bybit").at("BTCUSD");
  EXPECT_EQ(venue_targets,
            (std::vector<std::string>{
                okx_instruments_target(),
                okx_funding_target("BTC-USDT-SWAP", base + 1),
                okx_funding_target("BTC-USDT-SWAP", okx_rows.at(200).funding_time),
                okx_funding_target("BTC-USDT-SWAP", okx_rows.at(0).funding_time),
                bybit_instruments_target("inverse"),
                bybit_instruments_target("inverse", "first%3DBTCUSD%26last%3DBTCUSD"),
                bybit_funding_target("inverse", "BTCUSD", base),
                bybit_funding_target("inverse", "BTCUSD", bybit_rows.at(50).funding_time),
                bybit_funding_target("inverse", "BTCUSD", bybit_rows.at(0).funding_time),
                bybit_instruments_target("linear"),
                bybit_instruments_target("linear", "first%3DBTCUSDT%26last%3DBTCUSDT-26DEC26"),
                bybit_funding_target("linear", "BTCUSDT", base),
                bybit_funding_target("linear", "BTCUSDT", base - 9 * INTERVAL),
            }))
      << run.out;
}

// The pauses keep each venue under its limit, as the mock enforces it: OKX's
// own (10 history requests in 2 s per instrument), against twelve pages of
// one swap, and Bybit's 600 requests in 5 s as the same rate over one second
// (12), against fifteen pages of one perpetual, which no burst could hide in.
// Without its pause, either venue refuses a page.
TEST(VenuesFetch, PausesKeepEachVenueUnderItsLimit) {
  const auto base = latest_funding_boundary();
  constexpr std::int64_t OKX_ROWS = 12 * 400;
  constexpr std::int64_t BYBIT_ROWS = 15 * 200 - 14; // each next page repeats the oldest row
  auto hourly = okx_swap("BTC-USDT-SWAP", base - (OKX_ROWS - 1) * HOUR_MS, OKX_ROWS);
  hourly["intervalHours"] = 1;
  auto config =
      with_venues(json::object(), {hourly}, {},
                  {bybit_perpetual("BTCUSDT", base - (BYBIT_ROWS - 1) * INTERVAL, BYBIT_ROWS)});
  config["okx"]["depthDays"] = 365; // deeper than OKX's three months: twelve pages
  config["bybit"]["rateLimit"] = {{"requests", 12}, {"seconds", 1}};
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run =
      mock.run_dozozur({"--get", "fundings", "--exchanges", "okx", "bybit", "--symbols", "btc",
                        "--period-start", utc_text(base - (BYBIT_ROWS - 1) * INTERVAL),
                        "--period-end", utc_text(base), "--db", db.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "okx", "BTC-USDT-SWAP", 0),
                                 expected_fundings(mock, "bybit", "BTCUSDT", 0)}));
  std::size_t okx_pages = 0;
  std::size_t bybit_pages = 0;
  for (const auto &request : mock.requests()) {
    okx_pages += request.target.starts_with("/api/v5/public/funding-rate-history") ? 1 : 0;
    bybit_pages += request.target.starts_with("/v5/market/funding/history") ? 1 : 0;
  }
  EXPECT_GE(okx_pages, 12U);
  EXPECT_GE(bybit_pages, 15U);
}

} // namespace
} // namespace zolvan::testing
