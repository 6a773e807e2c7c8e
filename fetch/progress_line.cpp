#include "fetch/progress_line.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace zolvan::fetcher {

namespace {

using std::chrono::duration;
using std::chrono::seconds;

/// "m:ss", or "h:mm:ss" from an hour on.
std::string clock_text(seconds length) {
  const auto total = std::max<seconds::rep>(length.count(), 0);
  const auto hours = total / 3600;
  const auto minutes = total / 60 % 60;
  const auto rest = total % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, rest);
  return fmt::format("{}:{:02}", minutes, rest);
}

std::string counted(std::uint64_t count, const char *noun) {
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

double ratio(std::chrono::nanoseconds part, std::chrono::nanoseconds whole) {
  return duration<double>(part) / duration<double>(whole);
}

std::string left_text(const std::optional<seconds> &left) {
  return left ? "about " + clock_text(*left) + " left" : "estimating time left";
}

} // namespace

std::optional<seconds> time_left(const fetch_counts &counts, steady_time now) {
  // Until the API has stored a page there is nothing to tell its size from.
  if (counts.symbol_number == 0 || counts.finished_pages + counts.symbol_pages == 0)
    return std::nullopt;
  const double seconds_per_page =
      duration<double>(counts.last_page - counts.began).count() / static_cast<double>(counts.pages);

  const auto symbol_pages = static_cast<double>(counts.symbol_pages);
  double current_pages = 0; // the current symbol's, in all
  if (counts.finished_windows > std::chrono::nanoseconds::zero())
    current_pages =
        static_cast<double>(counts.finished_pages) * ratio(counts.window, counts.finished_windows);
  else if (counts.paged > std::chrono::nanoseconds::zero())
    current_pages = symbol_pages * ratio(counts.window, counts.paged);
  else
    return std::nullopt;
  current_pages = std::max(current_pages, symbol_pages);

  const auto finished = counts.symbol_number - 1;
  const double pages_per_symbol =
      finished > 0 ? static_cast<double>(counts.finished_pages) / static_cast<double>(finished)
                   : current_pages;
  const auto symbols_to_come =
      counts.symbol_count > counts.symbol_number ? counts.symbol_count - counts.symbol_number : 0;
  const double pages_left =
      current_pages - symbol_pages + static_cast<double>(symbols_to_come) * pages_per_symbol;
  const double left =
      pages_left * seconds_per_page - duration<double>(now - counts.last_page).count();
  return seconds(static_cast<seconds::rep>(std::ceil(std::max(left, 0.0))));
}

std::string progress_line(const fetch_counts &counts, steady_time now) {
  if (counts.symbol_number == 0) return {};
  const auto left = time_left(counts, now);
  return fmt::format("{} symbol {} of {} {}: {}, {} stored, {} elapsed, {}", counts.api,
                     counts.symbol_number, counts.symbol_count, counts.symbol,
                     counted(counts.pages, "page"), counted(counts.rows, "row"),
                     clock_text(std::chrono::duration_cast<seconds>(now - counts.began)),
                     left_text(left));
}

std::string progress_line(const std::vector<fetch_counts> &venues, steady_time now) {
  if (venues.size() == 1) return progress_line(venues.front(), now);
  std::size_t done = 0;
  std::size_t selected = 0;
  std::uint64_t pages = 0;
  std::uint64_t rows = 0;
  std::optional<steady_time> began;
  std::optional<seconds> slowest = seconds::zero();
  bool begun = false;
  for (const auto &venue : venues) {
    begun = begun || venue.symbol_number > 0 || venue.earlier_symbols > 0;
    selected += venue.earlier_symbols + venue.symbol_count;
    done += venue.earlier_symbols;
    if (venue.ended)
      done += venue.symbol_count;
    else if (venue.symbol_number > 0)
      done += venue.symbol_number - 1;
    pages += venue.pages;
    rows += venue.rows;
    if (!venue.api.empty()) began = std::min(began.value_or(venue.began), venue.began);
    if (venue.ended || !slowest) continue;
    const auto left = time_left(venue, now);
    slowest = left ? std::optional(std::max(*slowest, *left)) : std::nullopt;
  }
  if (!begun) return {};
  return fmt::format("{} venues: {} of {}, {}, {} stored, {} elapsed, {}", venues.size(), done,
                     counted(selected, "symbol"), counted(pages, "page"), counted(rows, "row"),
                     clock_text(std::chrono::duration_cast<seconds>(now - began.value_or(now))),
                     left_text(slowest));
}

} // namespace zolvan::fetcher
