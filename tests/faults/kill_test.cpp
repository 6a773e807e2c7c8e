// End to end: the tool killed at random moments of a multi-page backfill
// keeps every page it committed whole, leaves a sound file, and a rerun with
// the same bounds completes the history.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;

constexpr int TRIALS = 20;
// The tool mostly waits (pauses, requests): trials side by side cost little.
constexpr int TRIALS_AT_ONCE = 10;
// Three committed pages, each followed by a second's pause: a run lasts longer
// than this, so a kill this early always finds the tool running.
constexpr int LATEST_KILL_MS = 3000;
// After a page request the tool parses the page, writes it and commits within
// a few milliseconds: kills this soon after a request land in that work.
constexpr int KILL_AFTER_REQUEST_MS = 40;
// A commit appends the page to the "-wal", syncs it and only then ends the
// write transaction: kills this soon after the "-wal" grows mostly land in
// the commit (the sync takes a millisecond or more on disk).
constexpr int KILL_AFTER_WAL_GROWTH_US = 1000;
// A poll's pause while waiting for a moment to kill.
constexpr auto POLL = 100us;
// The requests of the backfill that bring pages: BTCUSD_PERP's two (after
// the COIN-M exchange information), then ETHUSDT's (after USD-M's).
constexpr int PAGE_REQUESTS[] = {2, 3, 5};
constexpr std::size_t BTC_ROWS = 1500;

/// BTCUSD_PERP on COIN-M takes two pages (its latest 1000 rows, then the rest
/// from the first page's oldest on), ETHUSDT on USD-M one; all rows start at
/// `first`, the period start.
nlohmann::json backfill_config(std::int64_t first) {
  return mock_config({perpetual("BTCUSD_PERP", first, BTC_ROWS)},
                     {perpetual("ETHUSDT", first, 400)});
}

/// What the store may hold: the state before the first commit and after each
/// of the three.
std::vector<std::vector<stored_funding>> commit_states(const mock_exchange &mock,
                                                       std::int64_t first) {
  const auto btc = expected_fundings(mock, "dapi", "BTCUSD_PERP", first);
  return {{},
          first_page(mock, "dapi", "BTCUSD_PERP"),
          btc,
          concatenated_sorted({btc, expected_fundings(mock, "fapi", "ETHUSDT", first)})};
}

/// When a trial kills the tool: `delay_us` after its start, after the mock
/// received request number `request`, or after the commit of the page that
/// request brought began to write (the "-wal" grew).
struct kill_moment {
  enum { after_start, after_request, after_wal_growth } event = after_start;
  int request = 0;
  int delay_us = 0;
};

std::string describe(const kill_moment &moment) {
  std::ostringstream text;
  text << "killed " << moment.delay_us << " us after ";
  if (moment.event == kill_moment::after_start)
    text << "the start";
  else if (moment.event == kill_moment::after_request)
    text << "request " << moment.request;
  else
    text << "the -wal grew with the page of request " << moment.request;
  return text.str();
}

std::uintmax_t size_or_zero(const fs::path &path) {
  std::error_code missing;
  const auto size = fs::file_size(path, missing);
  return missing ? 0 : size;
}

/// Waits until the mock has received request number `request` and the "-wal"
/// has then grown: the commit of the page that request brought is writing.
/// False on time-out.
bool await_page_commit(const mock_exchange &mock, const fs::path &wal, int request,
                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The size before the page's commit, which comes after its request: one
  // read before a look that still found the request missing. A read before
  // the look that finds it may already include the commit, when this thread
  // was held up past it on a busy machine.
  std::uintmax_t before = size_or_zero(wal);
  for (;;) {
    const auto size = size_or_zero(wal);
    if (mock.await_requests(static_cast<std::size_t>(request), 0ms)) break;
    before = size;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(POLL);
  }
  while (size_or_zero(wal) == before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(POLL);
  }
  return true;
}

/// Whether process `pid` holds the WAL write lock of the store whose "-shm"
/// is `shm`: SQLite's own file layer locks its byte 120 from a write
/// transaction's first write to its end.
bool holds_wal_write_lock(const fs::path &shm, pid_t pid) {
  const int fd = open(shm.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 120;
  lock.l_len = 1;
  const bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK && lock.l_pid == pid;
  close(fd);
  return held;
}

struct trial_result {
  std::string failure; // empty when every check held
  int state = -1;      // how many commits the killed run had made
  bool in_write_transaction = false;
};

trial_result run_trial(const kill_moment &moment, std::int64_t first) {
  trial_result result;
  const mock_exchange mock(backfill_config(first));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto args = fetch_args(db, {"btc", "eth"}, {.start_ms = first});

  const auto wal = fs::path(db.string() + "-wal");

  child_process run(mock.dozozur_command(args));
  if (moment.event == kill_moment::after_request &&
      !mock.await_requests(static_cast<std::size_t>(moment.request), 30s)) {
    result.failure = "the request never came";
    return result;
  }
  if (moment.event == kill_moment::after_wal_growth &&
      !await_page_commit(mock, wal, moment.request, 30s)) {
    result.failure = "the page was never written";
    return result;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(moment.delay_us));
  // Stopped, so that where the kill lands can be seen: inside a write
  // transaction the tool holds the WAL write lock, which ends with it.
  run.send_signal(SIGSTOP);
  result.in_write_transaction = holds_wal_write_lock(db.string() + "-shm", run.pid());
  run.send_signal(SIGKILL);
  const auto killed = run.wait();
  if (killed.status != 128 + SIGKILL) {
    result.failure = "the run was not killed but ended with " + std::to_string(killed.status) +
                     ":\n" + killed.out;
    return result;
  }

  const auto integrity = integrity_check(db);
  if (integrity != "ok") {
    result.failure = "integrity check: " + integrity;
    return result;
  }
  const auto stored = has_fundings_table(db) ? stored_fundings(db) : std::vector<stored_funding>{};
  const auto states = commit_states(mock, first);
  for (std::size_t state = 0; state < states.size(); ++state)
    if (stored == states[state]) result.state = static_cast<int>(state);
  if (result.state < 0) {
    result.failure = std::to_string(stored.size()) + " rows stored, no state between commits";
    return result;
  }

  const auto rerun = mock.run_dozozur(args);
  if (rerun.status != 0 || !reports_in(rerun.out).empty())
    result.failure = "the rerun failed:\n" + rerun.out + rerun.err;
  else if (stored_fundings(db) != states.back())
    result.failure = "the rerun did not complete the history";
  return result;
}

trial_result guarded_trial(const kill_moment &moment, std::int64_t first) {
  try {
    return run_trial(moment, first);
  } catch (const std::exception &e) {
    return {std::string("exception: ") + e.what()};
  }
}

// A third of the kills fall anywhere in the run; the others where a page is
// parsed, written and committed: shortly after its request, or while its
// commit writes it to the "-wal".
std::vector<kill_moment> random_moments(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> anywhere(0, LATEST_KILL_MS * 1000);
  std::uniform_int_distribution<int> after_request(0, KILL_AFTER_REQUEST_MS * 1000);
  std::uniform_int_distribution<int> after_wal_growth(0, KILL_AFTER_WAL_GROWTH_US);
  std::uniform_int_distribution<std::size_t> page(0, std::size(PAGE_REQUESTS) - 1);
  std::vector<kill_moment> moments;
  for (int trial = 0; trial < TRIALS; ++trial) {
    const int request = PAGE_REQUESTS[page(random)];
    if (trial % 3 == 0)
      moments.push_back({kill_moment::after_start, 0, anywhere(random)});
    else if (trial % 3 == 1)
      moments.push_back({kill_moment::after_request, request, after_request(random)});
    else
      moments.push_back({kill_moment::after_wal_growth, request, after_wal_growth(random)});
  }
  return moments;
}

TEST(FaultKill, KilledBackfillKeepsWholePagesAndRerunCompletes) {
#ifdef DOZOZUR_SANITIZED_BUILD
  GTEST_SKIP() << "the kill trials test the tool's data, not its memory: once, in the plain build";
#endif
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto moments = random_moments(seed);
  const auto first = first_of_latest(BTC_ROWS);

  std::vector<trial_result> results(moments.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < TRIALS_AT_ONCE; ++worker)
    workers.emplace_back([&] {
      for (std::size_t trial; (trial = next++) < moments.size();)
        results[trial] = guarded_trial(moments[trial], first);
    });
  for (auto &worker : workers)
    worker.join();

  int in_write_transactions = 0;
  std::vector<int> states(4);
  for (std::size_t trial = 0; trial < results.size(); ++trial) {
    EXPECT_EQ(results[trial].failure, "") << "trial " << trial << ", " << describe(moments[trial]);
    in_write_transactions += results[trial].in_write_transaction ? 1 : 0;
    if (results[trial].state >= 0) ++states[static_cast<std::size_t>(results[trial].state)];
  }
  std::cout << TRIALS << " kills: " << in_write_transactions
            << " inside a write transaction; commits made "
            << "before the kill: none " << states[0] << ", one " << states[1] << ", two "
            << states[2] << ", three " << states[3] << '\n';
}

// Killed after its first page, a backfill leaves the newest rows stored, in
// which the audit finds no gap: its record makes the audit list it and need a
// person, until the same backfill, run again, completes it.
TEST(FaultKill, KilledBackfillIsListedByTheAuditUntilItsRerun) {
  const auto first = first_of_latest(BTC_ROWS);
  auto config = backfill_config(first);
  // The second page comes late: the kill lands while the tool waits for it.
  config["faults"] = {{{"kind", "slow"}, {"symbol", "BTCUSD_PERP"}, {"page", 2}, {"seconds", 5}}};
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto backfill = fetch_args(db, {"btc", "eth"}, {.start_ms = first});
  const std::vector<std::string> audit{"--audit", "fundings",  "--exchanges", "binance",
                                       "--db",    db.string(), "--symbols",   "btc"};
  const auto unfinished = "BTCUSD_PERP: backfill from " + utc_text(first) + " not completed";

  child_process run(mock.dozozur_command(backfill));
  ASSERT_TRUE(mock.await_requests(3, 30s));
  run.send_signal(SIGKILL);
  ASSERT_EQ(run.wait().status, 128 + SIGKILL);
  ASSERT_EQ(stored_fundings(db).size(), 1000u);

  const auto found = mock.run_dozozur(audit);
  EXPECT_EQ(found.status, 1) << found.out;
  auto log = log_messages(found.out);
  EXPECT_EQ(std::count(log.begin(), log.end(), unfinished), 1) << found.out;
  EXPECT_EQ(log.back(), "Audit: 1 symbols, 1000 fundings, 0 gaps, 0 fundings missing, 0 stale, 1 "
                        "backfills not completed");

  const auto rerun = mock.run_dozozur(backfill);
  ASSERT_EQ(rerun.status, 0) << rerun.out;
  const auto cleared = mock.run_dozozur(audit);
  EXPECT_EQ(cleared.status, 0) << cleared.out;
  log = log_messages(cleared.out);
  EXPECT_EQ(std::count(log.begin(), log.end(), unfinished), 0) << cleared.out;
  EXPECT_EQ(log.back(), "Audit: 1 symbols, 1500 fundings, 0 gaps, 0 fundings missing, 0 stale");
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
