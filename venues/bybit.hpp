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

// Bybit's inverse and linear perpetuals, one host for both categories, paged
// back by an inclusive end time, 200 rows a page.
namespace zolvan::fetcher::bybit {

/// Where Bybit's fetch reports its failures, and its contract lists'.
inline constexpr const char *FETCH_LOCATION = "zolvan::fetcher::bybit::fetch_fundings()";
inline constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::bybit::fetch_fundings()::json_parse";

/// The inverse, then the linear contracts, at `hosts`: the one host of the
/// venue's option.
std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections);

/// Whether a failed page's answer is Bybit's refusal rather than an answer
/// about its symbol: what any venue refuses with, or the retCode of too
/// many requests (10006), of a limit reached (10018) or of a service
/// restarting (10016) in any answer.
bool refused_by_venue(const http::response &answer);

/// One page of /v5/market/instruments-info.
struct contract_page {
  /// The page's contracts, each stopped trading when its status is not
  /// "Trading"; futures with a delivery date pay no funding, and no filter
  /// selects them.
  contract_list contracts;
  /// The next page's cursor decoded once: Bybit sends it percent-encoded,
  /// and the HTTP client encodes it again.
  std::string next_cursor;
  /// The page is empty or names no next one. A cursor can come with the
  /// last page: the page after it is then empty.
  bool last = false;
};

/// Reads an instruments-info answer of `category` ("inverse" or "linear",
/// its contracts' kind), their terms from baseCoin, quoteCoin, settleCoin,
/// fundingInterval (minutes) and status; throws for an answer that is not a
/// strict one, or an error answer, at JSON_PARSE_LOCATION.
contract_page read_contract_page(const std::string &body, const std::string &category);

/// Reads a funding history answer for `symbol`: its rows, newest first as
/// sent, each at its fundingRateTimestamp. Throws for an answer that is not
/// a strict one, a row of another symbol, or an error answer, at
/// FETCH_LOCATION.
std::vector<funding_row> read_funding_page(const std::string &body, const std::string &symbol);

} // namespace zolvan::fetcher::bybit
