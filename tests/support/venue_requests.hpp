#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zolvan::testing {

struct logged_request;

/// The mock's configuration: the contracts each API lists, and the rules of
/// its faults (see faults.py). Vectors, not braced JSON: a braced list of one
/// entry would be that entry.
nlohmann::json mock_config(const std::vector<nlohmann::json> &dapi_symbols,
                           const std::vector<nlohmann::json> &fapi_symbols,
                           const std::vector<nlohmann::json> &faults = {});

/// Entries of the mock's configuration.
nlohmann::json perpetual(const std::string &symbol, std::int64_t first_funding_time,
                         std::size_t count, const std::vector<int> &jitter_ms = {0});
nlohmann::json delivery(const std::string &symbol);

/// Entries of the "okx" and "bybit" parts of the configuration (see okx.py
/// and bybit.py): a swap of OKX (linear, or inverse when its quote is USD),
/// a perpetual of Bybit (of the category it is listed under), and a Bybit
/// contract with a delivery date ("LinearFutures" or "InverseFutures").
nlohmann::json okx_swap(const std::string &inst_id, std::int64_t first_funding_time,
                        std::size_t count, const std::vector<int> &jitter_ms = {0});
nlohmann::json bybit_perpetual(const std::string &symbol, std::int64_t first_funding_time,
                               std::size_t count, const std::vector<int> &jitter_ms = {0});
nlohmann::json bybit_futures(const std::string &symbol, const std::string &contract_type);

/// `config` with OKX's swaps and Bybit's inverse and linear contracts.
nlohmann::json with_venues(nlohmann::json config, const std::vector<nlohmann::json> &okx_swaps,
                           const std::vector<nlohmann::json> &bybit_inverse,
                           const std::vector<nlohmann::json> &bybit_linear);

/// An entry of the "hyperliquid" part of the configuration (see
/// hyperliquid.py): a perpetual, hourly unless its "intervalHours" says
/// otherwise.
nlohmann::json hyperliquid_coin(const std::string &name, std::int64_t first_funding_time,
                                std::size_t count, const std::vector<int> &jitter_ms = {0});

/// An entry of a "gate" settlement's symbols (see gate.py): a perpetual,
/// 8-hourly unless its "intervalHours" says otherwise; its times whole
/// seconds, as Gate's.
nlohmann::json gate_contract(const std::string &name, std::int64_t first_funding_time,
                             std::size_t count);

/// `config` with Gate's USDT- and BTC-settled contracts.
nlohmann::json with_gate(nlohmann::json config, const std::vector<nlohmann::json> &usdt,
                         const std::vector<nlohmann::json> &btc);

/// `config` with Hyperliquid's coins, in asset-id order.
nlohmann::json with_hyperliquid(nlohmann::json config, const std::vector<nlohmann::json> &coins);

/// An entry of a product type of the "bitget" part of the configuration
/// (see bitget.py): a perpetual, status "normal" unless its "symbolStatus"
/// says otherwise.
nlohmann::json bitget_perpetual(const std::string &symbol, std::int64_t first_funding_time,
                                std::size_t count, const std::vector<int> &jitter_ms = {0});

/// `config` with Bitget's USDT-M, coin-M and USDC-M contracts.
nlohmann::json with_bitget(nlohmann::json config, const std::vector<nlohmann::json> &usdt_futures,
                           const std::vector<nlohmann::json> &coin_futures,
                           const std::vector<nlohmann::json> &usdc_futures);

/// The bodies the tool must POST to Hyperliquid's /info, members in the
/// documented order, compact; without an end time the venue's present.
std::string hyperliquid_meta_body();
std::string hyperliquid_funding_body(const std::string &coin, std::int64_t start_ms,
                                     std::optional<std::int64_t> end_ms = std::nullopt);

/// The request line targets the tool must send to OKX and Bybit, query keys
/// in the HTTP client's order. A Bybit cursor goes in as the list gave it.
std::string okx_instruments_target();
std::string okx_funding_target(const std::string &inst_id, std::int64_t after_ms);
std::string bybit_instruments_target(const std::string &category, const std::string &cursor = "");
std::string bybit_funding_target(const std::string &category, const std::string &symbol,
                                 std::int64_t end_ms);
/// Gate's, the times in milliseconds sent as whole seconds.
std::string gate_contracts_target(const std::string &settle, int offset = 0);
std::string gate_funding_target(const std::string &settle, const std::string &contract,
                                std::int64_t from_ms, std::int64_t to_ms);

/// The request line targets the tool must send to Bitget, of a product type
/// ("USDT-FUTURES", ...): its contract list, and page `page` of a history.
std::string bitget_contracts_target(const std::string &product_type);
std::string bitget_funding_target(const std::string &product_type, const std::string &symbol,
                                  int page);

/// The bounds of a fetch, in milliseconds; each one optional.
struct fetch_period {
  std::optional<std::int64_t> start_ms = std::nullopt;
  std::optional<std::int64_t> end_ms = std::nullopt;
};

/// The tool's arguments for fetching the fundings of `symbols` from the
/// venues `exchanges` (their --exchanges values) into the store at `db`.
std::vector<std::string> fetch_args(const std::filesystem::path &db,
                                    const std::vector<std::string> &symbols,
                                    const fetch_period &period = {},
                                    const std::vector<std::string> &exchanges = {"binance"});

/// The request line targets the tool must send ("fapi" or "dapi").
std::string exchange_info_target(const std::string &api);
std::string funding_target(const std::string &api, const std::string &symbol, std::int64_t end_ms);

/// The targets of `requests`, in order.
std::vector<std::string> targets(const std::vector<logged_request> &requests);

/// An end time the tool reads from its clock during the run.
inline constexpr std::int64_t NOW = -1;

/// A request the tool should send to one of the mock's APIs: Binance's
/// "fapi" and "dapi", "okx", Bybit's categories "bybit-inverse" and
/// "bybit-linear", Gate's settlements "gate-usdt" and "gate-btc", or
/// Bitget's product types "bitget-USDT-FUTURES", ... With an empty `symbol`
/// it asks for the API's contract list (Bybit's page after `cursor`, Gate's
/// at the offset `cursor` holds, if one is given), otherwise for a page of
/// `symbol` ending at `end_ms` as the request carries it: OKX's "after"
/// takes the rows before it, so a window's first page asks one past its end.
/// Gate's pages also start at `start_ms`. Bitget's requests name no time but
/// the number of the `page`.
struct expected_request {
  std::string api;
  std::string symbol;
  std::int64_t end_ms = NOW;
  std::string cursor = "";
  std::int64_t start_ms = NOW;
  int page = 1;
};

/// Bitget's request of a product type ("USDT-FUTURES", ...) for page `page`
/// of `symbol`, or with no symbol for the contract list.
inline expected_request bitget_request(const std::string &product_type,
                                       const std::string &symbol = "", int page = 1) {
  return {.api = "bitget-" + product_type, .symbol = symbol, .page = page};
}

/// The targets of `expected`, each NOW replaced by the end actually sent in
/// that place once it is checked to be a time within [before_ms, after_ms]
/// (one past that for OKX, the second for Gate), and a Gate start at NOW by
/// the start sent once it is checked to be Gate's depth before such a time.
std::vector<std::string> expected_targets(const std::vector<expected_request> &expected,
                                          const std::vector<logged_request> &received,
                                          std::int64_t before_ms, std::int64_t after_ms);

} // namespace zolvan::testing
