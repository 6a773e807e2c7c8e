#pragma once

#include <functional>
#include <vector>

namespace zolvan::fetcher {

/// Runs `jobs` (the venues' fetches) at once, each on a thread of its own,
/// their log output printed as if they had run one after another in their
/// order (see console::output_turns); a single job runs on the calling
/// thread. Returns when every job has ended, and then throws the first
/// failure, in the jobs' order, that left a job: one job's failure neither
/// stops nor changes another.
void run_side_by_side(const std::vector<std::function<void()>> &jobs);

} // namespace zolvan::fetcher
