#pragma once

#include <chrono>

namespace zolvan::fetcher {

/// Sleeps for `length` whatever signals arrive: the pause after each page
/// that keeps a fetch under its exchange's rate limit.
void pause_after_page(std::chrono::milliseconds length);

} // namespace zolvan::fetcher
