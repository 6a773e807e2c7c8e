#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dozozur/funding_audit.hpp"

namespace zolvan::fetcher {

/// The funding interval of each exported row, from the interval changes that
/// the audit's rules measured per symbol over the export's window. A funding
/// pays for the interval that ends at it, so a row takes the interval in
/// force at the start of the step that ends at it: the latest change since an
/// earlier time. A row before every change (the symbol's first row, and rows
/// after gaps or irregular steps before its first regular step) takes the
/// first. Holds per symbol only its changes, never its rows.
class measured_intervals {
public:
  /// Keeps the changes of `symbol`, oldest first; none when no step of it
  /// was regular.
  void add(std::string symbol, const std::vector<funding_audit::interval_change> &changes);

  /// Starts a new pass over the rows. Within a pass each symbol's rows are
  /// looked up in ascending time.
  void rewind();

  /// The whole hours of the row of `symbol` at `ts_ms`: "1", "2", "4" or "8",
  /// or "" for a symbol with no regular step or one never added.
  std::string_view hours(std::string_view symbol, std::int64_t ts_ms);

private:
  struct change {
    std::int64_t since_ms;
    char hours; // a digit: every regular interval is 1, 2, 4 or 8 hours
  };
  struct symbol_intervals {
    std::vector<change> changes;
    std::size_t current = 0; // the change of the symbol's last row in this pass
  };
  // Looked up once a row by the symbol's text as the row holds it.
  struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::unordered_map<std::string, symbol_intervals, text_hash, std::equal_to<>> symbols_;
};

} // namespace zolvan::fetcher
