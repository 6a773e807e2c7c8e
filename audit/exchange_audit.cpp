#include "audit/exchange_audit.hpp"

#include "commons/join.hpp"
#include "commons/symbol_filter.hpp"
#include "console/console.hpp"
#include "store/backfill_record.hpp"
#include "store/stored_contracts.hpp"
#include "store/stored_times.hpp"

namespace zolvan::fetcher {

void audit_each_symbol(
    stored_times &times,
    const std::function<std::optional<funding_audit>(const std::string &)> &audit_of,
    const std::function<void(funding_audit &)> &finished) {
  std::optional<std::string> symbol;  // of the rows being read
  std::optional<funding_audit> audit; // of `symbol`, unless it is passed over
  while (const auto row = times.next()) {
    if (!symbol || row->symbol != *symbol) {
      if (audit) finished(*audit);
      symbol.emplace(row->symbol);
      audit = audit_of(*symbol);
    }
    if (audit) audit->add(row->ts_ms);
  }
  if (audit) finished(*audit);
}

audit_counts audit_fundings(Database &db, const named_exchange &exchange,
                            const std::set<std::string> &symbols,
                            const std::set<std::string> &coins, const commons::time_point &from,
                            const commons::time_point &till, const exchange_listings &listings,
                            std::optional<std::int64_t> alert_days) {
  console::log("Auditing fundings...");
  console::log("  Exchange: " + std::string(exchange.name));
  console::log("  Symbols: " + commons::join(symbols));
  if (!coins.empty()) console::log("  Coins: " + commons::join(coins));
  console::log("  Period start: " + commons::time_point_to_gmt_timestamp(from));
  console::log("  Period end: " + commons::time_point_to_gmt_timestamp(till));

  const std::int64_t till_ms = commons::to_milliseconds(till);
  const std::set<std::string> coin_symbols =
      coins.empty() ? std::set<std::string>{}
                    : stored_contracts(db, exchange.number, AUDIT_LOCATION).coin_symbols(coins);
  const auto selected = [&](const std::string &symbol) {
    return any_match_in_string(symbol, symbols) || coin_symbols.contains(symbol);
  };
  audit_counts totals;
  stored_times times(db, exchange.number, from, till, AUDIT_LOCATION);
  audit_each_symbol(
      times,
      [&](const std::string &symbol) -> std::optional<funding_audit> {
        if (!selected(symbol)) return std::nullopt;
        return funding_audit(symbol, till_ms, judge_staleness(listings, symbol), alert_days);
      },
      [&](funding_audit &audit) {
        auto finished = audit.finish();
        for (const auto &line : finished.lines)
          console::log(line);
        totals += finished.counts;
      });
  // Its older part may be missing where no gap shows, stored rows or not.
  for (const auto &[symbol, requested_start] :
       unfinished_backfills(db, exchange.number, AUDIT_LOCATION)) {
    if (!selected(symbol)) continue;
    console::log(unfinished_backfill_line(symbol, requested_start));
    ++totals.backfills_not_completed;
  }

  return log_audit_totals(totals);
}

std::string unfinished_backfill_line(const std::string &symbol,
                                     commons::time_point requested_start) {
  return symbol + ": backfill from " + commons::time_point_to_gmt_timestamp(requested_start) +
         " not completed";
}

audit_counts log_audit_totals(const audit_counts &totals) {
  // A mistyped path or filter must not pass for a store in order.
  if (totals.symbols == 0) console::log("No stored fundings match the symbols");
  console::log(audit_summary_line(totals));
  return totals;
}

} // namespace zolvan::fetcher
