#include "commons/time_point.hpp"

#include <ctime>

namespace zolvan::commons {

std::string time_point_to_gmt_timestamp(time_point tp) {
  const std::time_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[25];
  const auto length = std::strftime(buffer, sizeof buffer, "%FT%T", &utc);
  return std::string(buffer, length) + "Z";
}

} // namespace zolvan::commons
