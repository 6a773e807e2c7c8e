#include "console/timestamp.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace zolvan::console {

std::string local_timestamp() {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::time_t seconds = nanoseconds / 1'000'000'000;
  const auto milliseconds = (nanoseconds % 1'000'000'000) / 1'000'000;

  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  const auto length = std::strftime(buffer, sizeof buffer, "%d.%m.%y %T", &local);
  return fmt::format("{}.{:03}", std::string_view(buffer, length), milliseconds);
}

} // namespace zolvan::console
