#pragma once

#include <string>
#include <vector>

#include "fetch/api_fetch.hpp"
#include "fetch/contract_list.hpp"
#include "fetch/older_than_pager.hpp"

namespace zolvan::http {
class connection_pool;
struct response;
} // namespace zolvan::http

// OKX's perpetual swaps, linear and inverse in one list, paged back by
// `after`, 400 rows a page; OKX serves about the last three months only.
namespace zolvan::fetcher::okx {

/// Where OKX's fetch reports its failures, and its contract list's.
inline constexpr const char *FETCH_LOCATION = "zolvan::fetcher::okx::fetch_fundings()";
inline constexpr const char *JSON_PARSE_LOCATION =
    "zolvan::fetcher::okx::fetch_fundings()::json_parse";

/// The swaps, at `hosts`: the one host of the venue's option.
std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections);

/// Whether a failed page's answer is OKX's refusal rather than an answer
/// about its instrument: what any venue refuses with, or the codes of its
/// limit (50011) and of a busy system (50013) in any answer.
bool refused_by_venue(const http::response &answer);

/// The swaps of an answer of /api/v5/public/instruments, each stopped
/// trading when its state is not "live"; their terms from instFamily (base
/// and quote), settleCcy, ctType and state. Throws for an answer that is not a
/// strict one, or an error answer, at JSON_PARSE_LOCATION.
contract_list read_contract_list(const std::string &body);

/// Reads a funding-rate-history answer for `inst_id`: its rows newest first,
/// as sent, each at its fundingTime with its realizedRate, and the oldest
/// fundingTime as OKX wrote it, for the next page's `after`. Throws for an
/// answer that is not a strict one, a row of another instrument, or an error
/// answer, at FETCH_LOCATION.
older_than_page read_funding_page(const std::string &body, const std::string &inst_id);

} // namespace zolvan::fetcher::okx
