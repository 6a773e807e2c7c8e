#include "dozozur/datetime.hpp"

#include "commons/calendar.hpp"

#include <cctype>
#include <cstdint>
#include <limits>

namespace zolvan::dozozur {

namespace {

class reader {
public:
  explicit reader(std::string_view text) : rest_(text) {}

  /// One to `max_digits` decimal digits.
  std::optional<int> number(std::size_t max_digits) {
    int value = 0;
    std::size_t count = 0;
    while (count < max_digits && count < rest_.size() &&
           std::isdigit(static_cast<unsigned char>(rest_[count]))) {
      value = value * 10 + (rest_[count] - '0');
      ++count;
    }
    if (count == 0) return std::nullopt;
    rest_.remove_prefix(count);
    return value;
  }

  bool literal(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  /// The zone name: the longest run of zone characters, at least one.
  bool zone_name() {
    std::size_t count = 0;
    while (count < rest_.size() && is_zone_char(rest_[count]))
      ++count;
    rest_.remove_prefix(count);
    return count > 0;
  }

private:
  static bool is_zone_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/' || c == '-' ||
           c == '+';
  }

  std::string_view rest_;
};

} // namespace

std::optional<commons::time_point> parse_datetime(std::string_view text) {
  reader in(text);
  const auto year = in.number(4);
  if (!year || !in.literal('-')) return std::nullopt;
  const auto month = in.number(2);
  if (!month || !in.literal('-')) return std::nullopt;
  const auto day = in.number(2);
  if (!day || !in.literal('T')) return std::nullopt;
  const auto hour = in.number(2);
  if (!hour || !in.literal(':')) return std::nullopt;
  const auto minute = in.number(2);
  if (!minute || !in.literal(':')) return std::nullopt;
  const auto second = in.number(2);
  if (!second || !in.zone_name()) return std::nullopt;

  if (*month < 1 || *month > 12 || *day < 1 ||
      *day > static_cast<int>(commons::days_in_month(*year, static_cast<unsigned>(*month))) ||
      *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;

  const std::int64_t days =
      commons::days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const std::int64_t seconds =
      days * 86400 + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second;
  // The time point counts nanoseconds in 64 bits; refuse what would wrap.
  using nanoseconds = commons::time_point::duration;
  constexpr std::int64_t per_second = 1'000'000'000;
  if (seconds > std::numeric_limits<nanoseconds::rep>::max() / per_second ||
      seconds < std::numeric_limits<nanoseconds::rep>::min() / per_second)
    return std::nullopt;
  return commons::time_point(std::chrono::seconds(seconds));
}

} // namespace zolvan::dozozur
