#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fetch/api_fetch.hpp"
#include "fetch/contract_list.hpp"
#include "fetch/funding_row.hpp"

namespace zolvan::http {
class connection_pool;
struct response;
} // namespace zolvan::http

// Hyperliquid's perpetuals (of its first perp dex), every request a POST to
// /info; histories paged forward from the window's start, hourly funding
// since 2023-06-08 (8-hourly before), each row's rate the rate of one hour.
namespace zolvan::fetcher::hyperliquid {

/// Where Hyperliquid's fetch reports its failures, and its contract list's.
inline constexpr const char *FETCH_LOCATION = "zolvan::fetcher::hyperliquid::fetch_fundings()";
inline constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::hyperliquid::fetch_fundings()::json_parse";

/// The perpetuals, at `hosts`: the one host of the venue's option.
std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections);

/// Whether a failed page's answer is Hyperliquid's refusal rather than an
/// answer about its coin: what any venue refuses with, but its HTTP 500 with
/// the body null, which answers a coin without funding.
bool refused_by_venue(const http::response &answer);

/// The request bodies: the contract list, and a coin's fundings from
/// `start_ms` to `end_ms`, both included.
std::string meta_body();
std::string funding_history_body(const std::string &coin, std::int64_t start_ms,
                                 std::int64_t end_ms);

/// The coins of a meta answer's `universe`, each stopped trading when it is
/// marked "isDelisted": linear perpetuals of the coin in USDC, hourly, status
/// "delisted" or "listed". Throws for an answer that is not a strict one, or
/// another HTTP status than 200, at JSON_PARSE_LOCATION.
contract_list read_contract_list(const http::response &answer);

/// The rows of a fundingHistory answer for `coin`, oldest first as sent,
/// each at its `time` with its `fundingRate`. Throws for an answer that is
/// not a strict one, a row of another coin, or another HTTP status than 200,
/// at FETCH_LOCATION.
std::vector<funding_row> read_funding_page(const http::response &answer, const std::string &coin);

/// The wait after a request that answered `rows` rows: its weight (20, and
/// 1 more per 20 rows) at 10 a second, half of the 1200 a minute that an
/// address may spend.
std::chrono::milliseconds pause_after(std::size_t rows);

} // namespace zolvan::fetcher::hyperliquid
