#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "audit/funding_audit.hpp"
#include "audit/staleness.hpp"
#include "commons/time_point.hpp"
#include "store/database.hpp"

namespace zolvan::fetcher {

class stored_times;

/// Where the audit reports its failures: where it was a member of the store,
/// and reports keep the name.
inline constexpr const char *AUDIT_LOCATION = "zolvan::fetcher::Database::audit_fundings()";

/// Feeds the times `times` reads to one audit per symbol, made by `audit_of`
/// (none: the symbol is passed over), and hands each to `finished` after its
/// last time.
void audit_each_symbol(
    stored_times &times,
    const std::function<std::optional<funding_audit>(const std::string &)> &audit_of,
    const std::function<void(funding_audit &)> &finished);

/// Audits the stored funding times of `exchange`'s symbols that contain a
/// filter or that are the perpetuals of one of `coins` (by the stored
/// contracts), each once, in the half-open window [from, till), for gaps: logs a line per
/// symbol with its anomalies, a line per symbol whose latest backfill did not
/// complete, then the totals, and returns them. A stale
/// symbol counts as `listings` judge it; with `alert_days`, only gaps that
/// recent count. Reads in key order, one symbol at a time.
audit_counts audit_fundings(Database &db, const named_exchange &exchange,
                            const std::set<std::string> &symbols,
                            const std::set<std::string> &coins, const commons::time_point &from,
                            const commons::time_point &till, const exchange_listings &listings,
                            std::optional<std::int64_t> alert_days);

/// "SYMBOL: backfill from START not completed", the line of a symbol whose
/// latest backfill did not complete.
std::string unfinished_backfill_line(const std::string &symbol,
                                     commons::time_point requested_start);

/// Logs the totals of an audit, `totals` (all zero for an audit of
/// nothing), and returns them: "No stored fundings match the symbols" when
/// no symbol was audited, then the summary line.
audit_counts log_audit_totals(const audit_counts &totals);

} // namespace zolvan::fetcher
