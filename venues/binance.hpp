#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commons/time_point.hpp"
#include "fetch/api_fetch.hpp"
#include "fetch/contract_list.hpp"
#include "fetch/every_symbol_page.hpp"
#include "fetch/funding_row.hpp"

namespace zolvan::http {
class connection_pool;
struct response;
} // namespace zolvan::http

// Binance's futures: its COIN-M (inverse, under /dapi/) and USD-M (linear,
// under /fapi/) APIs, each a host of its own, paged back by an inclusive end
// time, 1000 rows a page, a second's pause after each.
namespace zolvan::fetcher::binance {

/// Where a fetch reports its failures, and its contract list's.
inline constexpr const char *FETCH_LOCATION = "zolvan::fetcher::binance::fetch_fundings()";
inline constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::json_parse";
/// Where a bad row of a funding page is reported, as a failed insert.
inline constexpr const char *INSERT_LOCATION =
    "zolvan::fetcher::binance::fetch_fundings()::insert_funding";

/// COIN-M, then USD-M; `hosts` as the venue's host options give them: the
/// USD-M host, then the COIN-M host.
std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections);

/// Every contract of an exchange information answer, each stopped trading
/// when its `status_member` holds another status than "TRADING", a filter
/// selecting quarterlies too; its terms from baseAsset, quoteAsset,
/// marginAsset (the settlement), contractType and `status_member`, of
/// `kind` ("linear" or "inverse"). Throws for an answer that is not a JSON
/// object with a "symbols" array at JSON_PARSE_LOCATION, for an element
/// without a string "symbol" with the library's type error.
contract_list read_contract_list(const std::string &body, const char *status_member,
                                 const char *kind);

/// The rows of a funding-rate answer for `symbol`, a JSON array, each at its
/// fundingTime. Only rows at or after `window_start` (rounded to the second)
/// are stored, so only their rates are read: the others count by their time
/// alone. Throws for an answer that is not an array, a row naming another
/// symbol or a rate that is no finite number at FETCH_LOCATION, with the
/// body; for another bad row at INSERT_LOCATION, with the library's message.
std::vector<funding_row> read_funding_page(const std::string &body, const std::string &symbol,
                                           commons::time_point window_start);

/// A page of every USD-M symbol's fundings: a JSON array as a symbol's page
/// is, its rows of any symbol. Each row of a `wanted` symbol is read as on a
/// page of its own (from its time in `wanted` on, its rate too); one that
/// cannot be read is kept without its funding. Throws, as read_funding_page,
/// for an answer that is not an array.
every_symbol_page read_every_symbol_page(const std::string &body, const wanted_symbols &wanted);

/// Whether a failed page's answer is Binance's refusal rather than an answer
/// about its symbol: what any venue refuses with, or its weight limit's code
/// -1003 in any answer.
bool refused_by_venue(const http::response &answer);

/// "fundingTime" of a row, which must be a number, as whole milliseconds
/// (a fraction truncated toward zero); a value the time point cannot hold
/// throws std::out_of_range.
std::int64_t funding_time_milliseconds(const nlohmann::json &row);

/// "fundingRate" of a row, which must be a string holding a decimal number at
/// its start; throws "stod" errors for text without a number or out of range.
/// Its "nan" and "inf" give a NaN and an infinity.
double funding_rate(const nlohmann::json &row);

} // namespace zolvan::fetcher::binance
