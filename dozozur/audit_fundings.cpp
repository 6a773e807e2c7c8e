#include <optional>
#include <string>

#include "commons/join.hpp"
#include "console/console.hpp"
#include "dozozur/contract_lists.hpp"
#include "dozozur/database.hpp"
#include "dozozur/funding_audit.hpp"
#include "dozozur/symbol_filter.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *AUDIT_LOCATION = "zolvan::fetcher::Database::audit_fundings()";

} // namespace

audit_counts Database::audit_fundings(const exchange &exchange,
                                      const std::set<std::string> &symbols,
                                      const commons::time_point &from,
                                      const commons::time_point &till,
                                      const exchange_listings &listings,
                                      std::optional<std::int64_t> alert_days) {
  console::log("Auditing fundings...");
  console::log("  Exchange: " + std::string(exchange_name(exchange)));
  console::log("  Symbols: " + commons::join(symbols));
  console::log("  Period start: " + commons::time_point_to_gmt_timestamp(from));
  console::log("  Period end: " + commons::time_point_to_gmt_timestamp(till));

  const std::int64_t till_ms = commons::to_milliseconds(till);
  audit_counts totals;
  audit_stored_times(
      exchange, from, till, AUDIT_LOCATION,
      [&](const std::string &symbol) -> std::optional<funding_audit> {
        if (!any_match_in_string(symbol, symbols)) return std::nullopt;
        return funding_audit(symbol, till_ms, judge_staleness(listings, symbol), alert_days);
      },
      [&](funding_audit &audit) {
        auto finished = audit.finish();
        for (const auto &line : finished.lines)
          console::log(line);
        totals += finished.counts;
      });

  // A mistyped path or filter must not pass for a store in order.
  if (totals.symbols == 0) console::log("No stored fundings match the symbols");
  console::log(audit_summary_line(totals));
  return totals;
}

} // namespace zolvan::fetcher
