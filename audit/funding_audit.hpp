#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zolvan::fetcher {

/// Counts of an audit, for one symbol or summed over several.
struct audit_counts {
  std::int64_t symbols = 0;
  std::int64_t fundings = 0;
  std::int64_t gaps = 0;
  std::int64_t missing = 0; // fundings missing in the gaps
  std::int64_t stale = 0;
  // Those that need a person: they count towards exit status 1.
  std::int64_t gaps_counted = 0;
  std::int64_t stale_counted = 0;
  // Symbols whose latest backfill did not complete: each needs a person.
  std::int64_t backfills_not_completed = 0;

  audit_counts &operator+=(const audit_counts &other);
  bool operator==(const audit_counts &) const = default;
};

/// What a run knows of a stale symbol's exchange, which decides whether its
/// staleness needs a person.
enum class stale_judgement {
  noted,       // the run did not fetch the exchange: marked, not counted
  counted,     // fetched, and nothing read shows that it stopped trading
  not_trading, // what the run read of the contract lists shows that it stopped
};

/// What the audit of one symbol says: its line, then one line per gap and
/// irregular step in time order.
struct symbol_audit {
  std::vector<std::string> lines;
  audit_counts counts;
};

/// Judges the stored funding times of one symbol, fed one by one in ascending
/// order, against the exchange's funding intervals of 1, 2, 4 or 8 hours:
/// steps between consecutive times are rounded to whole minutes; a regular
/// step sets the interval in force unless it is twice the regular steps on
/// both sides of it (one funding missing); a step over 8 hours is a gap;
/// any other step is irregular. A symbol whose latest time lies more than 48
/// hours before the window's end is stale. Holds counts and the anomalies,
/// never the times themselves. A step may wait for the next regular one to be
/// judged.
class funding_audit {
public:
  /// `till_ms`: the end of the audited window, for staleness and gap age;
  /// `stale`: whether staleness counts; `alert_days`: when given, only gaps
  /// whose later time lies at most that many days before `till_ms` count,
  /// older ones are marked.
  funding_audit(std::string symbol, std::int64_t till_ms,
                stale_judgement stale = stale_judgement::noted,
                std::optional<std::int64_t> alert_days = std::nullopt);

  /// The next stored time, in milliseconds, later than the one before.
  void add(std::int64_t ts_ms) {
    if (count_ == 0)
      first_ms_ = ts_ms;
    else
      step(last_ms_, ts_ms);
    last_ms_ = ts_ms;
    ++count_;
  }

  /// Judges what is still pending and returns the symbol's lines and counts;
  /// needs at least one time.
  symbol_audit finish();

  /// An interval in force from the start of the regular step that set it.
  struct interval_change {
    std::int64_t minutes;
    std::int64_t since_ms;
  };
  /// The intervals in force, oldest first, each differing from the one
  /// before; none when no step was regular. Complete after finish().
  const std::vector<interval_change> &interval_changes() const { return intervals_; }

  const std::string &symbol() const { return symbol_; }

private:
  struct step_span {
    std::int64_t begin_ms;
    std::int64_t end_ms;
    std::int64_t minutes;
  };
  struct anomaly {
    step_span span;
    std::int64_t missing; // 0 for an irregular step
  };
  void step(std::int64_t begin_ms, std::int64_t end_ms);
  void regular_step(const step_span &span);
  void resolve_doubled(std::optional<std::int64_t> next_regular_minutes);
  void resolve_long_gaps(std::int64_t interval_minutes);
  void set_interval(const step_span &span);
  void add_gap(const step_span &span, std::int64_t missing);
  bool counts(const step_span &gap) const;
  std::string intervals_text() const;
  std::string symbol_line(bool stale) const;

  std::string symbol_;
  std::int64_t till_ms_;
  stale_judgement stale_;
  std::optional<std::int64_t> alert_days_;
  std::int64_t count_ = 0;
  std::int64_t first_ms_ = 0;
  std::int64_t last_ms_ = 0;
  std::int64_t gaps_ = 0;
  std::int64_t missing_ = 0;
  std::int64_t gaps_counted_ = 0;
  std::int64_t previous_regular_minutes_ = 0; // 0: no regular step yet
  std::int64_t interval_minutes_ = 0;         // in force; 0: none yet
  // A regular step twice the one before it: a missing funding if the next
  // regular step equals the one before, else a new interval.
  std::optional<step_span> doubled_;
  // Steps over 8 hours whose interval before them is not known yet.
  std::vector<step_span> long_gaps_;
  std::vector<interval_change> intervals_;
  std::vector<anomaly> anomalies_;
};

/// "Audit: S symbols, N fundings, G gaps, M fundings missing, T stale", then
/// ", B backfills not completed" unless B is 0.
std::string audit_summary_line(const audit_counts &counts);

} // namespace zolvan::fetcher
