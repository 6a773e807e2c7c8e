// Any text handed to the date-time reader: no crash, no undefined behaviour,
// and whatever it accepts must print and read back as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commons/time_point.hpp"
#include "dozozur/datetime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto parsed = zolvan::dozozur::parse_datetime(text);
  if (parsed) {
    const auto printed = zolvan::commons::time_point_to_gmt_timestamp(*parsed);
    const auto again = zolvan::dozozur::parse_datetime(printed);
    if (!again || *again != *parsed) std::abort();
  }
  return 0;
}
