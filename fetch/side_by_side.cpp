/*
 * Starts one thread per job, has each record its failure in a slot of its own, and reads the slots
 * once leaving the inner block has joined the threads.
 */
#include "fetch/side_by_side.hpp"

#include <exception>
#include <thread>

#include "console/held_output.hpp"

namespace zolvan::fetcher {

void run_side_by_side(const std::vector<std::function<void()>> &jobs) {
  if (jobs.size() == 1) {
    jobs.front()();
    return;
  }
  std::vector<std::exception_ptr> failures(jobs.size());
  {
    // Outlives the threads, whose output it holds.
    console::output_turns turns(jobs.size());
    std::vector<std::jthread> threads;
    threads.reserve(jobs.size());
    for (std::size_t job = 0; job < jobs.size(); ++job)
      threads.emplace_back([&, job] {
        const console::output_turns::turn turn(turns, job);
        try {
          jobs[job]();
        } catch (...) {
          // An exception that left the thread's function would end the whole program.
          failures[job] = std::current_exception();
        }
      });
  }
  for (const auto &failure : failures)
    if (failure) std::rethrow_exception(failure);
}

} // namespace zolvan::fetcher
