/*
 * Keeps the venues in one table and derives the rest from it: the row of an exchange, the default
 * hosts and the list of command-line names. The name list repeats the order of the rows. The hosts
 * go into a map keyed by exchange, so there only the order within one venue is kept.
 */
#include "venues/venue_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "venues/binance.hpp"
#include "venues/bitget.hpp"
#include "venues/bybit.hpp"
#include "venues/gate.hpp"
#include "venues/hyperliquid.hpp"
#include "venues/okx.hpp"

namespace zolvan::fetcher {

const std::vector<venue> &venue_table() {
  using dozozur::exchange;
  // Built on the first call, because exchange_map asks for it while globals are still being
  // initialised. It is const and lives until the program ends, so references to its rows stay
  // valid.
  static const std::vector<venue> table{
      {exchange::binance,
       "binance",
       {{"--EG-binance-linear-api", "Binance USD-M API host", "fapi.binance.com"},
        {"--EG-binance-inverse-api", "Binance COIN-M API host", "dapi.binance.com"}},
       binance::apis},
      {exchange::okx, "okx", {{"--EG-okx-api", "OKX API host", "www.okx.com"}}, okx::apis},
      {exchange::bybit,
       "bybit",
       {{"--EG-bybit-api", "Bybit API host", "api.bybit.com"}},
       bybit::apis},
      {exchange::hyperliquid,
       "hyperliquid",
       {{"--EG-hyperliquid-api", "Hyperliquid API host", "api.hyperliquid.xyz"}},
       hyperliquid::apis},
      {exchange::bitget,
       "bitget",
       {{"--EG-bitget-api", "Bitget API host", "api.bitget.com"}},
       bitget::apis},
      {exchange::gate, "gate", {{"--EG-gate-api", "Gate API host", "api.gateio.ws"}}, gate::apis},
  };
  return table;
}

const venue &venue_of(dozozur::exchange exchange) {
  const auto &table = venue_table();
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const venue &each) { return each.exchange == exchange; });
  if (row != table.end()) return *row;
  // A number without a row throws rather than giving some default venue.
  throw std::out_of_range("no venue has the number " + std::to_string(static_cast<int>(exchange)));
}

venue_hosts default_hosts() {
  venue_hosts hosts;
  // A venue's hosts follow its options, since its APIs take them by position: Binance gets
  // fapi.binance.com, then dapi.binance.com.
  for (const auto &row : venue_table())
    for (const auto &option : row.host_options)
      hosts[row.exchange].emplace_back(option.default_host);
  return hosts;
}

} // namespace zolvan::fetcher

namespace zolvan::dozozur {

const std::vector<std::pair<std::string, exchange>> exchange_map = [] {
  std::vector<std::pair<std::string, exchange>> names;
  for (const auto &row : fetcher::venue_table())
    names.emplace_back(row.name, row.exchange);
  return names;
}();

} // namespace zolvan::dozozur
