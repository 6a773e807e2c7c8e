#include "dozozur/funding_row.hpp"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace zolvan::fetcher {

namespace {

[[noreturn]] void throw_out_of_range() {
  throw std::out_of_range("fundingTime out of range");
}

} // namespace

commons::time_point round_to_second(std::int64_t milliseconds) {
  std::int64_t seconds = milliseconds / 1000;
  std::int64_t remainder = milliseconds % 1000;
  if (remainder < 0) {
    remainder += 1000;
    --seconds;
  }
  if (remainder > 500 || (remainder == 500 && seconds % 2 != 0)) ++seconds;
  return commons::time_point(std::chrono::seconds(seconds));
}

std::int64_t funding_time_milliseconds(const nlohmann::json &row) {
  const auto &time = row.at("fundingTime");
  if (time.is_number_float()) {
    const double value = time.get<double>();
    if (!(std::fabs(value) < static_cast<double>(MAX_FUNDING_MILLISECONDS))) throw_out_of_range();
    return static_cast<std::int64_t>(value);
  }
  if (time.is_number_unsigned()) {
    if (time.get<std::uint64_t>() > static_cast<std::uint64_t>(MAX_FUNDING_MILLISECONDS))
      throw_out_of_range();
    return static_cast<std::int64_t>(time.get<std::uint64_t>());
  }
  // An integer; anything but a number gets the library's type error here.
  const auto value = time.get<std::int64_t>();
  if (value < -MAX_FUNDING_MILLISECONDS || value > MAX_FUNDING_MILLISECONDS) throw_out_of_range();
  return value;
}

double funding_rate(const nlohmann::json &row) {
  // std::stod is strtod in the "C" locale this program never leaves: leading
  // white space skipped, trailing text ignored, range errors thrown.
  return std::stod(row.at("fundingRate").get<std::string>());
}

} // namespace zolvan::fetcher
