// What the export and the audit read of the stored contracts: the symbols
// --coins selects, the unified symbols, and a store without the table.

#include "store/stored_contracts.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using dozozur::exchange;

constexpr const char *WHERE = "test";

class StoredContracts : public ::testing::Test {
protected:
  void SetUp() override {
    testing::sqlite_file file(path);
    file.create_contracts_table();
    // exchange, symbol, perpetual, base, quote, settle.
    file.execute("INSERT INTO contracts (exchange, symbol, perpetual, base, quote, settle, "
                 "trading, first_seen, last_seen) VALUES "
                 "(1, 'BTCUSDT', 1, 'BTC', 'USDT', 'USDT', 1, 0, 0),"
                 "(1, 'BTCUSD_PERP', 1, 'BTC', 'USD', 'BTC', 1, 0, 0),"
                 "(1, 'BTCUSDT_240329', 0, 'BTC', 'USDT', 'USDT', 1, 0, 0),"
                 "(1, 'WBTCUSDT', 1, 'WBTC', 'USDT', 'USDT', 1, 0, 0),"
                 "(1, 'BTCDOMUSDT', 1, 'BTCDOM', 'USDT', 'USDT', 0, 0, 0),"
                 "(1, 'ETHUSDT', 1, 'eth', 'USDT', NULL, 1, 0, 0),"
                 "(1, 'XRPUSDT', 1, NULL, 'USDT', 'USDT', 1, 0, 0),"
                 "(1, '1000PEPEUSDT', 1, '1000PEPE', 'USDT', 'USDT', 1, 0, 0),"
                 "(4, 'BTC', 1, 'BTC', 'USDC', 'USDC', 1, 0, 0)");
  }

  testing::temp_dir dir;
  std::filesystem::path path = dir.path() / "funding.db";
};

TEST_F(StoredContracts, CoinsSelectTheirPerpetualsExactly) {
  Database db(path);
  const stored_contracts binance(db, exchange::binance, WHERE);
  const struct {
    std::set<std::string> coins;
    std::set<std::string> symbols;
  } cases[] = {
      // Not the quarterly, WBTC or BTCDOM; a delisted contract is still one.
      {{"btc"}, {"BTCUSDT", "BTCUSD_PERP"}},
      // The stored base's case does not count.
      {{"btc", "eth"}, {"BTCUSDT", "BTCUSD_PERP", "ETHUSDT"}},
      {{"btcdom", "xrp"}, {"BTCDOMUSDT"}},
      // The venue's multiplier prefix is part of its base.
      {{"pepe"}, {}},
      {{"1000pepe"}, {"1000PEPEUSDT"}},
      {{"bt"}, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(binance.coin_symbols(c.coins), c.symbols) << *c.coins.begin();
  EXPECT_EQ(stored_contracts(db, exchange::hyperliquid, WHERE).coin_symbols({"btc"}),
            std::set<std::string>{"BTC"});
  EXPECT_EQ(stored_contracts(db, exchange::okx, WHERE).coin_symbols({"btc"}),
            std::set<std::string>{});
}

TEST_F(StoredContracts, UnifiedSymbolOnlyWhenBaseQuoteAndSettleAreKnown) {
  Database db(path);
  const stored_contracts binance(db, exchange::binance, WHERE);
  EXPECT_EQ(binance.unified_symbol("BTCUSDT"), "BTC/USDT:USDT");
  EXPECT_EQ(binance.unified_symbol("BTCUSD_PERP"), "BTC/USD:BTC");
  EXPECT_EQ(binance.unified_symbol("BTCUSDT_240329"), "BTC/USDT:USDT");
  EXPECT_EQ(binance.unified_symbol("ETHUSDT"), "");
  EXPECT_EQ(binance.unified_symbol("XRPUSDT"), "");
  EXPECT_EQ(binance.unified_symbol("ADAUSDT"), "");
  // Another exchange's contract of the same name is not this one's.
  EXPECT_EQ(binance.unified_symbol("BTC"), "");
  EXPECT_EQ(stored_contracts(db, exchange::hyperliquid, WHERE).unified_symbol("BTC"),
            "BTC/USDC:USDC");
}

TEST(StoredContractsMissing, AStoreWithoutTheTableHasNoneAndIsLeftWithout) {
  const testing::temp_dir dir;
  const auto path = dir.path() / "funding.db";
  {
    Database db(path);
    const stored_contracts binance(db, exchange::binance, WHERE);
    EXPECT_EQ(binance.coin_symbols({"btc"}), std::set<std::string>{});
    EXPECT_EQ(binance.unified_symbol("BTCUSDT"), "");
  }
  EXPECT_EQ(testing::sqlite_file(path).column(
                "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            std::vector<std::string>{"fundings"});
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
