#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audit/funding_audit.hpp"
#include "commons/text_hash.hpp"
#include "store/database.hpp"

namespace zolvan::fetcher {

/// The funding interval of each exported row, from the interval changes that
/// the audit's rules measure per symbol over the export's window. A funding
/// pays for the interval that ends at it, so a row takes the interval in
/// force at the start of the step that ends at it: the latest change since an
/// earlier time; the step that ends at the window's first row begins at the
/// latest funding stored before the window. A row before every change (the
/// symbol's first row, and rows after gaps or irregular steps before its
/// first regular step) takes the first. Holds per symbol only its changes,
/// never its rows.
class measured_intervals final : public export_intervals {
public:
  /// Measures the symbols of `exchange` that the export's `filters` select,
  /// and `coin_symbols`, from their stored times in [from, till) and the
  /// latest before `from`, in place of those measured before.
  void measure(Database &db, exchange exchange, const std::set<std::string> &filters,
               const std::set<std::string> &coin_symbols, const commons::time_point &from,
               const commons::time_point &till) override;

  /// Keeps the changes of `symbol`, oldest first; none when no step of it
  /// was regular.
  void add(std::string symbol, const std::vector<funding_audit::interval_change> &changes);

  /// The whole hours of the row of `symbol` at `ts_ms`: "1", "2", "4" or "8",
  /// or "" for a symbol with no regular step or one never added.
  std::string_view hours(std::string_view symbol, std::int64_t ts_ms) override;

private:
  struct change {
    std::int64_t since_ms;
    char hours; // a digit: every regular interval is 1, 2, 4 or 8 hours
  };
  // Looked up once a row by the symbol's text as the row holds it.
  std::unordered_map<std::string, std::vector<change>, commons::text_hash, std::equal_to<>>
      symbols_;
};

} // namespace zolvan::fetcher
