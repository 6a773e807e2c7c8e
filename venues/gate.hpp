#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fetch/api_fetch.hpp"
#include "fetch/contract_list.hpp"
#include "fetch/funding_row.hpp"

namespace zolvan::http {
class connection_pool;
struct response;
} // namespace zolvan::http

// Gate's USDT- and BTC-settled perpetuals (futures API v4), one host for
// both, paged back by an inclusive `to` in seconds, 1000 rows a page; Gate
// refuses a `from` older than 180 days.
namespace zolvan::fetcher::gate {

/// Where Gate's fetch reports its failures, and its contract lists'.
inline constexpr const char *FETCH_LOCATION = "zolvan::fetcher::gate::fetch_fundings()";
inline constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::gate::fetch_fundings()::json_parse";

/// How far back the tool asks Gate: a day inside the 180 days it serves, so
/// that a run's clock a little ahead of Gate's is never refused.
inline constexpr std::chrono::seconds HISTORY_DEPTH = std::chrono::days{179};

/// The USDT-, then the BTC-settled contracts, at `hosts`: the one host of
/// the venue's option.
std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections);

/// Whether a failed page's answer is Gate's refusal rather than an answer
/// about its contract: what any venue refuses with. Every label Gate sends
/// with a 4xx is about the request, so the symbol's own.
bool refused_by_venue(const http::response &answer);

/// One of Gate's settlement currencies: as its paths write it, as its
/// contract names write it, and its contracts' kind.
struct settlement {
  const char *path;
  const char *currency;
  const char *kind;
};
inline constexpr settlement USDT_SETTLED{"usdt", "USDT", "linear"};
inline constexpr settlement BTC_SETTLED{"btc", "BTC", "inverse"};

/// Reads one page of /contracts of `settle`: each contract, a perpetual,
/// stopped trading when its status is "delisted" or "prelaunch" (one in its
/// delisting period still pays funding); its base and quote from its name
/// (BASE_QUOTE), its interval from funding_interval (seconds), its status.
/// Throws for an answer that is not a strict one, or an error answer, at
/// JSON_PARSE_LOCATION.
contract_list read_contract_page(const http::response &answer, const settlement &settle);

/// Reads a funding_rate answer: its rows, newest first as sent, each at its
/// `t` in seconds. Throws for an answer that is not a strict one, or an
/// error answer, at FETCH_LOCATION.
std::vector<funding_row> read_funding_page(const http::response &answer);

} // namespace zolvan::fetcher::gate
