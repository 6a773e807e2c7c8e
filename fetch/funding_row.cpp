#include "fetch/funding_row.hpp"

namespace zolvan::fetcher {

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

} // namespace zolvan::fetcher
