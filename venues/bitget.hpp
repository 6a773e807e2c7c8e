#pragma once

#include <string>
#include <vector>

#include "fetch/api_fetch.hpp"
#include "fetch/contract_list.hpp"
#include "fetch/funding_row.hpp"

namespace zolvan::http {
class connection_pool;
struct response;
} // namespace zolvan::http

// Bitget's USDT-M, coin-M and USDC-M perpetuals (mix API v2), one host for
// the three product types, paged back by page number from the newest row,
// 100 rows a page; Bitget serves about the last 90 days only.
namespace zolvan::fetcher::bitget {

/// Where Bitget's fetch reports its failures, and its contract lists'.
inline constexpr const char *FETCH_LOCATION = "zolvan::fetcher::bitget::fetch_fundings()";
inline constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::bitget::fetch_fundings()::json_parse";

/// The USDT-M, coin-M and USDC-M perpetuals, at `hosts`: the one host of the
/// venue's option.
std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections);

/// Whether a failed page's answer is Bitget's refusal rather than an answer
/// about its symbol: what any venue refuses with, or in any answer the code
/// of its limit (429) or one of those it answers during a release (45001,
/// 40725, 40808).
bool refused_by_venue(const http::response &answer);

/// The contracts of an answer of /api/v2/mix/market/contracts, each stopped
/// trading unless its symbolStatus is "normal", "limit_open" or
/// "restrictedAPI", a filter selecting its perpetuals only; their terms from
/// symbolType, baseCoin, quoteCoin, the one coin of supportMarginCoins (the
/// settlement), fundInterval (hours) and symbolStatus, of `kind` ("linear"
/// or "inverse", by the product type). Throws for an answer that is not a
/// strict one, or an error answer, at JSON_PARSE_LOCATION.
contract_list read_contract_list(const std::string &body, const char *kind);

/// Reads a history-fund-rate answer for `symbol`: its rows, newest first as
/// sent, each at its fundingTime. Throws for an answer that is not a strict
/// one, a row of another symbol, or an error answer, at FETCH_LOCATION.
std::vector<funding_row> read_funding_page(const std::string &body, const std::string &symbol);

} // namespace zolvan::fetcher::bitget
