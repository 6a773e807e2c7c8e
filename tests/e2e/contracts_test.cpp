// End to end: the table of the contracts the venues list. A run keeps what
// every list says, a later run marks what no list has any more, a list
// missing a field stores nothing there, and --coins fetches exactly the
// perpetuals of those coins on every venue, nothing else.

#include <cstdint>
#include <string>
#include <vector>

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

const std::string SELECTED = "Fundings will be requested for symbols: ";

/// Every venue lists the coins BTC and ETH, a coin whose name holds BTC, and
/// where it has them contracts with a delivery date, each funded twice
/// before `latest` (Hyperliquid hourly).
json venues_listing_btc_and_eth(std::int64_t latest) {
  const auto first = latest - INTERVAL;
  auto config = mock_config({perpetual("BTCUSD_PERP", first, 2), perpetual("ETHUSD_PERP", first, 2),
                             delivery("BTCUSD_270326")},
                            {perpetual("BTCUSDT", first, 2), perpetual("ETHUSDT", first, 2),
                             perpetual("WBTCUSDT", first, 2), perpetual("BTCDOMUSDT", first, 2),
                             delivery("BTCUSDT_270326")});
  config = with_venues(config,
                       {okx_swap("BTC-USDT-SWAP", first, 2), okx_swap("ETH-USD-SWAP", first, 2),
                        okx_swap("WBTC-USDT-SWAP", first, 2)},
                       {bybit_perpetual("BTCUSD", first, 2)},
                       {bybit_perpetual("BTCUSDT", first, 2), bybit_perpetual("ETHPERP", first, 2),
                        bybit_perpetual("WBTCUSDT", first, 2),
                        bybit_futures("BTCUSDT-27MAR26", "LinearFutures")});
  config = with_hyperliquid(config, {hyperliquid_coin("BTC", latest - HOUR_MS, 2),
                                     hyperliquid_coin("ETH", latest - HOUR_MS, 2),
                                     hyperliquid_coin("SOL", latest - HOUR_MS, 2)});
  config =
      with_bitget(config,
                  {bitget_perpetual("BTCUSDT", first, 2), bitget_perpetual("ETHUSDT", first, 2),
                   bitget_perpetual("WBTCUSDT", first, 2)},
                  {}, {});
  return with_gate(config,
                   {gate_contract("BTC_USDT", first, 2), gate_contract("ETH_USDT", first, 2),
                    gate_contract("WBTC_USDT", first, 2)},
                   {gate_contract("BTC_USD", first, 2)});
}

/// What the table says of each contract, by exchange and symbol, NULLs named.
std::vector<std::string> contract_terms(const fs::path &db) {
  return sqlite_file(db).column(
      "SELECT exchange||'|'||symbol||'|'||perpetual||'|'||coalesce(base,'NULL')||'|'||"
      "coalesce(quote,'NULL')||'|'||coalesce(settle,'NULL')||'|'||coalesce(kind,'NULL')||'|'||"
      "coalesce(listed_interval_hours,'NULL')||'|'||coalesce(status,'NULL')||'|'||trading "
      "FROM contracts ORDER BY exchange, symbol");
}

/// Each contract's symbol with when it was first and last seen listed.
std::vector<std::string> contract_times(const fs::path &db) {
  return sqlite_file(db).column("SELECT symbol||'|'||trading||'|'||first_seen||'|'||last_seen "
                                "FROM contracts ORDER BY exchange, symbol");
}

/// The log's selections, one per API in run order.
std::vector<std::string> selections(const std::string &out) {
  std::vector<std::string> lines;
  for (const auto &line : log_messages(out))
    if (line.starts_with(SELECTED)) lines.push_back(line.substr(SELECTED.size()));
  return lines;
}

std::vector<std::string> stored_symbols(const fs::path &db) {
  return sqlite_file(db).column(
      "SELECT DISTINCT exchange||' '||symbol FROM fundings ORDER BY exchange, symbol");
}

// A run over four venues keeps every contract each list has, quarterlies and
// futures too, as the venue says it, seen at the run's clock; the filter
// selects as it always did (Binance's quarterlies, no Bybit futures).
TEST(Contracts, ARunKeepsWhatEveryListSaysOfEachContract) {
  const auto latest = latest_funding_boundary();
  const mock_exchange mock(venues_listing_btc_and_eth(latest));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto before = now_ms();
  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = latest - 2 * INTERVAL},
                                               {"binance", "okx", "bybit", "hyperliquid"}));
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  EXPECT_EQ(selections(run.out),
            (std::vector<std::string>{
                "BTCUSD_270326, BTCUSD_PERP", "BTCDOMUSDT, BTCUSDT, BTCUSDT_270326, WBTCUSDT",
                "BTC-USDT-SWAP, WBTC-USDT-SWAP", "BTCUSD", "BTCUSDT, WBTCUSDT", "BTC"}));
  EXPECT_EQ(contract_terms(db), (std::vector<std::string>{
                                    "1|BTCDOMUSDT|1|BTCDOM|USDT|USDT|linear|NULL|TRADING|1",
                                    "1|BTCUSDT|1|BTC|USDT|USDT|linear|NULL|TRADING|1",
                                    "1|BTCUSDT_270326|0|BTC|USDT|USDT|linear|NULL|TRADING|1",
                                    "1|BTCUSD_270326|0|BTC|USD|BTC|inverse|NULL|TRADING|1",
                                    "1|BTCUSD_PERP|1|BTC|USD|BTC|inverse|NULL|TRADING|1",
                                    "1|ETHUSDT|1|ETH|USDT|USDT|linear|NULL|TRADING|1",
                                    "1|ETHUSD_PERP|1|ETH|USD|ETH|inverse|NULL|TRADING|1",
                                    "1|WBTCUSDT|1|WBTC|USDT|USDT|linear|NULL|TRADING|1",
                                    "2|BTC-USDT-SWAP|1|BTC|USDT|USDT|linear|NULL|live|1",
                                    "2|ETH-USD-SWAP|1|ETH|USD|ETH|inverse|NULL|live|1",
                                    "2|WBTC-USDT-SWAP|1|WBTC|USDT|USDT|linear|NULL|live|1",
                                    "3|BTCUSD|1|BTC|USD|BTC|inverse|8.0|Trading|1",
                                    "3|BTCUSDT|1|BTC|USDT|USDT|linear|8.0|Trading|1",
                                    "3|BTCUSDT-27MAR26|0|BTC|USDT|USDT|linear|NULL|Trading|1",
                                    "3|ETHPERP|1|ETH|USDC|USDC|linear|8.0|Trading|1",
                                    "3|WBTCUSDT|1|WBTC|USDT|USDT|linear|8.0|Trading|1",
                                    "4|BTC|1|BTC|USDC|USDC|linear|1.0|listed|1",
                                    "4|ETH|1|ETH|USDC|USDC|linear|1.0|listed|1",
                                    "4|SOL|1|SOL|USDC|USDC|linear|1.0|listed|1",
                                }));
  // One run's lists: first and last seen alike, at its clock.
  const auto seen = sqlite_file(db).column(
      "SELECT DISTINCT first_seen = last_seen AND first_seen >= " + std::to_string(before) +
      " AND last_seen <= " + std::to_string(after) + " FROM contracts");
  EXPECT_EQ(seen, std::vector<std::string>{"1"});
}

// Delisted between two runs: its row stays with the last_seen of the run
// that last listed it, not trading; the one still listed is seen again,
// first_seen kept. A run whose other list fails marks nothing.
TEST(Contracts, AContractNoListHasIsKeptAsNotTrading) {
  const auto latest = latest_funding_boundary();
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto args = fetch_args(db, {"btc", "eth"}, {.start_ms = latest - 2 * INTERVAL});
  {
    const mock_exchange both(mock_config(
        {}, {perpetual("BTCUSDT", latest - INTERVAL, 2), perpetual("ETHUSDT", latest, 1)}));
    const auto run = both.run_dozozur(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  const auto first = contract_times(db);
  ASSERT_EQ(first.size(), 2u);
  const auto seen_first = first[0].substr(first[0].rfind('|') + 1);
  const auto eth_first = first[1].substr(first[1].find('|') + 3);
  EXPECT_EQ(first, (std::vector<std::string>{"BTCUSDT|1|" + seen_first + "|" + seen_first,
                                             "ETHUSDT|1|" + eth_first}));

  const auto before_second = now_ms();
  {
    const mock_exchange delisted(mock_config({}, {perpetual("BTCUSDT", latest - INTERVAL, 2)}));
    const auto run = delisted.run_dozozur(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  }
  const auto second = contract_times(db);
  ASSERT_EQ(second.size(), 2u);
  const auto seen_second = std::stoll(second[0].substr(second[0].rfind('|') + 1));
  EXPECT_GE(seen_second, before_second);
  EXPECT_EQ(second,
            (std::vector<std::string>{"BTCUSDT|1|" + seen_first + "|" + std::to_string(seen_second),
                                      "ETHUSDT|0|" + eth_first}));

  // COIN-M's list fails: USD-M's, now without BTCUSDT, marks nothing gone.
  {
    const mock_exchange failing(mock_config(
        {}, {}, {{{"kind", "not_json"}, {"api", "dapi"}, {"endpoint", "exchangeInfo"}}}));
    const auto run = failing.run_dozozur(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(reports_in(run.out).size(), 1u) << run.out;
  }
  EXPECT_EQ(contract_times(db), second);
}

// A list element without its base and settlement: those fields are NULL,
// and the contract is fetched and stored as it always was.
TEST(Contracts, AListMissingAFieldStoresNothingThereAndFetchesAsEver) {
  const auto latest = latest_funding_boundary();
  auto btcusdt = perpetual("BTCUSDT", latest - INTERVAL, 2);
  btcusdt["omitMembers"] = {"baseAsset", "marginAsset", "contractType"};
  const mock_exchange mock(mock_config({}, {btcusdt}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = latest - 2 * INTERVAL}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(contract_terms(db),
            std::vector<std::string>{"1|BTCUSDT|0|NULL|USDT|NULL|linear|NULL|TRADING|1"});
  EXPECT_EQ(sqlite_file(db).fundings(),
            expected_fundings(mock, "fapi", "BTCUSDT", latest - 2 * INTERVAL));
}

// --coins btc eth: on every venue the perpetuals whose base is BTC or ETH,
// not WBTC, BTCDOM, SOL or a contract with a delivery date; their fundings
// stored, nothing else.
TEST(Contracts, CoinsFetchExactlyThePerpetualsOfThoseCoinsOnEveryVenue) {
  const auto latest = latest_funding_boundary();
  const mock_exchange mock(venues_listing_btc_and_eth(latest));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run =
      mock.run_dozozur({"--get", "fundings", "--db", db.string(), "--coins", "btc", "eth",
                        "--period-start", utc_text(latest - 2 * INTERVAL), "--exchanges", "binance",
                        "okx", "bybit", "hyperliquid", "bitget", "gate"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  EXPECT_EQ(selections(run.out),
            (std::vector<std::string>{"BTCUSD_PERP, ETHUSD_PERP", "BTCUSDT, ETHUSDT",
                                      "BTC-USDT-SWAP, ETH-USD-SWAP", "BTCUSD", "BTCUSDT, ETHPERP",
                                      "BTC, ETH", "BTCUSDT, ETHUSDT", "", "", "BTC_USDT, ETH_USDT",
                                      "BTC_USD"}));
  EXPECT_EQ(stored_symbols(db),
            (std::vector<std::string>{"1 BTCUSDT", "1 BTCUSD_PERP", "1 ETHUSDT", "1 ETHUSD_PERP",
                                      "2 BTC-USDT-SWAP", "2 ETH-USD-SWAP", "3 BTCUSD", "3 BTCUSDT",
                                      "3 ETHPERP", "4 BTC", "4 ETH", "5 BTCUSDT", "5 ETHUSDT",
                                      "6 BTC_USD", "6 BTC_USDT", "6 ETH_USDT"}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
