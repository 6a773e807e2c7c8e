#include "audit/funding_audit.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "commons/time_point.hpp"

namespace zolvan::fetcher {

namespace {

constexpr std::int64_t MINUTE_MS = 60'000;
constexpr std::int64_t HOUR_MINUTES = 60;
constexpr std::int64_t LONGEST_INTERVAL_MINUTES = 8 * HOUR_MINUTES;
constexpr std::int64_t DAY_MS = 24 * HOUR_MINUTES * MINUTE_MS;
// Two daily runs missed: one failed run is caught up by the next.
constexpr std::int64_t STALE_AFTER_MS = 2 * DAY_MS;

bool is_regular(std::int64_t minutes) {
  return minutes == 60 || minutes == 120 || minutes == 240 || minutes == 480;
}

std::string timestamp(std::int64_t milliseconds) {
  return commons::time_point_to_gmt_timestamp(commons::from_milliseconds(milliseconds));
}

/// "3h", "45m", "2h30m"; "0m" for nothing.
std::string duration_text(std::int64_t minutes) {
  const auto hours = minutes / HOUR_MINUTES;
  const auto rest = minutes % HOUR_MINUTES;
  if (hours == 0) return fmt::format("{}m", rest);
  if (rest == 0) return fmt::format("{}h", hours);
  return fmt::format("{}h{}m", hours, rest);
}

std::string counted(std::int64_t count, const char *one, const char *many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

} // namespace

audit_counts &audit_counts::operator+=(const audit_counts &other) {
  symbols += other.symbols;
  fundings += other.fundings;
  gaps += other.gaps;
  missing += other.missing;
  stale += other.stale;
  gaps_counted += other.gaps_counted;
  stale_counted += other.stale_counted;
  backfills_not_completed += other.backfills_not_completed;
  return *this;
}

funding_audit::funding_audit(std::string symbol, std::int64_t till_ms, stale_judgement stale,
                             std::optional<std::int64_t> alert_days)
    : symbol_(std::move(symbol)), till_ms_(till_ms), stale_(stale), alert_days_(alert_days) {}

void funding_audit::step(std::int64_t begin_ms, std::int64_t end_ms) {
  // Stored times sit a second or two off the hour; half a minute rounds up.
  const step_span span{begin_ms, end_ms, (end_ms - begin_ms + MINUTE_MS / 2) / MINUTE_MS};
  if (is_regular(span.minutes)) {
    regular_step(span);
  } else if (span.minutes > LONGEST_INTERVAL_MINUTES) {
    // Its missing count needs the interval before it, which a pending doubled
    // step may still change, or the first one after it.
    if (doubled_ || interval_minutes_ == 0)
      long_gaps_.push_back(span);
    else
      add_gap(span, std::max<std::int64_t>(span.minutes / interval_minutes_ - 1, 1));
  } else {
    anomalies_.push_back({span, 0});
  }
}

void funding_audit::regular_step(const step_span &span) {
  // The usual case: one more step of the interval in force.
  if (span.minutes == interval_minutes_ && !doubled_ && long_gaps_.empty()) return;

  if (doubled_) resolve_doubled(span.minutes);
  // Without an interval before, this step is the first regular one and sets it.
  resolve_long_gaps(interval_minutes_ != 0 ? interval_minutes_ : span.minutes);
  if (previous_regular_minutes_ != 0 && span.minutes == 2 * previous_regular_minutes_)
    doubled_ = span;
  else
    set_interval(span);
  previous_regular_minutes_ = span.minutes;
}

void funding_audit::resolve_doubled(std::optional<std::int64_t> next_regular_minutes) {
  const step_span doubled = *doubled_;
  doubled_.reset();
  if (next_regular_minutes && 2 * *next_regular_minutes == doubled.minutes)
    add_gap(doubled, 1);
  else
    set_interval(doubled);
}

void funding_audit::resolve_long_gaps(std::int64_t interval_minutes) {
  for (const auto &span : long_gaps_)
    add_gap(span, std::max<std::int64_t>(span.minutes / interval_minutes - 1, 1));
  long_gaps_.clear();
}

void funding_audit::set_interval(const step_span &span) {
  interval_minutes_ = span.minutes;
  if (intervals_.empty() || intervals_.back().minutes != span.minutes)
    intervals_.push_back({span.minutes, span.begin_ms});
}

void funding_audit::add_gap(const step_span &span, std::int64_t missing) {
  anomalies_.push_back({span, missing});
  ++gaps_;
  missing_ += missing;
  if (counts(span)) ++gaps_counted_;
}

bool funding_audit::counts(const step_span &gap) const {
  return !alert_days_ || till_ms_ - gap.end_ms <= *alert_days_ * DAY_MS;
}

std::string funding_audit::intervals_text() const {
  if (intervals_.empty()) return "no regular step";
  std::string text = "every " + duration_text(intervals_.front().minutes);
  for (auto change = intervals_.begin() + 1; change != intervals_.end(); ++change)
    text += ", every " + duration_text(change->minutes) + " since " + timestamp(change->since_ms);
  return text;
}

std::string funding_audit::symbol_line(bool stale) const {
  const std::string staleness = !stale                                   ? ""
                                : stale_ == stale_judgement::not_trading ? ", stale, not trading"
                                                                         : ", stale";
  if (count_ == 1)
    return symbol_ + ": 1 funding at " + timestamp(first_ms_) + ", complete" + staleness;
  const std::string result = gaps_ == 0 ? "complete" : counted(gaps_, "gap", "gaps");
  return fmt::format("{}: {} fundings from {} to {}, {}, {}{}", symbol_, count_,
                     timestamp(first_ms_), timestamp(last_ms_), intervals_text(), result,
                     staleness);
}

symbol_audit funding_audit::finish() {
  // Nothing regular follows any more: a doubled step is an interval, and a
  // long gap with no interval at all is measured in 8-hour ones.
  if (doubled_) resolve_doubled(std::nullopt);
  resolve_long_gaps(interval_minutes_ != 0 ? interval_minutes_ : LONGEST_INTERVAL_MINUTES);

  const bool stale = till_ms_ - last_ms_ > STALE_AFTER_MS;
  const bool stale_counts = stale && stale_ == stale_judgement::counted;
  symbol_audit audit{
      {symbol_line(stale)},
      {1, count_, gaps_, missing_, stale ? 1 : 0, gaps_counted_, stale_counts ? 1 : 0}};

  // Steps judged late were noted late.
  std::stable_sort(anomalies_.begin(), anomalies_.end(), [](const anomaly &a, const anomaly &b) {
    return a.span.begin_ms < b.span.begin_ms;
  });
  for (const auto &[span, missing] : anomalies_) {
    const auto between = " between " + timestamp(span.begin_ms) + " and " + timestamp(span.end_ms);
    if (missing == 0)
      audit.lines.push_back("  irregular step of " + duration_text(span.minutes) + between);
    else
      audit.lines.push_back(
          "  missing " + counted(missing, "funding", "fundings") + between +
          (counts(span) ? "" : fmt::format(" (older than {} days)", *alert_days_)));
  }
  return audit;
}

std::string audit_summary_line(const audit_counts &counts) {
  return fmt::format("Audit: {} symbols, {} fundings, {} gaps, {} fundings missing, {} stale",
                     counts.symbols, counts.fundings, counts.gaps, counts.missing, counts.stale) +
         (counts.backfills_not_completed == 0
              ? ""
              : fmt::format(", {} backfills not completed", counts.backfills_not_completed));
}

} // namespace zolvan::fetcher
