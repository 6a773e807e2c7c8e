#include "fetch/page_pause.hpp"

#include <cerrno>
#include <ctime>

namespace zolvan::fetcher {

void pause_after_page(std::chrono::milliseconds length) {
  if (length <= std::chrono::milliseconds::zero()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
  timespec remaining{static_cast<std::time_t>(seconds.count()),
                     static_cast<long>(std::chrono::nanoseconds(length - seconds).count())};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

} // namespace zolvan::fetcher
