// End to end: two runs that fetch into one database. The second waits for the
// first's fetch (the lock beside the database) and then fetches as any run
// does, so the venues are not asked for the same pages twice; past
// --lock-wait its fetch fails with a report, and its export and audit run.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

constexpr auto HANG = 30s;
constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
const std::string WAITING = "Waiting for another run on this database...";
const std::string LOCK = "zolvan::fetcher::run_lock::run_lock()";
const std::string MAIN = "zolvan::fetcher::main()";

/// The lock another run would hold, taken by the test for as long as it
/// lives.
class held_lock {
public:
  explicit held_lock(const fs::path &path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666)) {
    EXPECT_GE(descriptor_, 0) << path;
    EXPECT_EQ(::flock(descriptor_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~held_lock() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  held_lock(const held_lock &) = delete;
  held_lock &operator=(const held_lock &) = delete;

private:
  int descriptor_;
};

std::size_t count_of(const std::vector<std::string> &messages, const std::string &message) {
  return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

bool is_funding_page(const logged_request &request) {
  return request.path() == "/v5/market/funding/history";
}

std::size_t funding_pages(const std::vector<logged_request> &requests) {
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), is_funding_page));
}

// Two daily jobs on a new store, the second started while the first's
// backfill is held back on its first page: the second waits, then
// finds the history stored and asks only for its update's own page. Without
// the wait it would have asked for every page again.
TEST(RunLock, SecondRunWaitsThenFetches) {
  const auto latest = latest_funding_boundary();
  const auto first = latest - 449 * INTERVAL;
  const json slow_first_page = {
      {"kind", "slow"}, {"endpoint", "funding-history"}, {"page", 1}, {"seconds", 2}};
  const mock_exchange mock(with_venues(mock_config({}, {}, {slow_first_page}), {}, {},
                                       {bybit_perpetual("BTCUSDT", first, 450)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  auto args = fetch_args(db, {"btcusdt"}, {}, {"bybit"});
  args.push_back("--backfill-new");

  child_process earlier(mock.dozozur_command(args));
  const auto deadline = std::chrono::steady_clock::now() + HANG;
  while (funding_pages(mock.requests()) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  child_process later(mock.dozozur_command(args));
  ASSERT_TRUE(earlier.ended_within(HANG));
  ASSERT_TRUE(later.ended_within(HANG));
  const auto earlier_run = earlier.wait();
  const auto later_run = later.wait();

  EXPECT_EQ(earlier_run.status, 0) << earlier_run.out;
  EXPECT_EQ(later_run.status, 0) << later_run.out;
  EXPECT_TRUE(reports_in(earlier_run.out).empty()) << earlier_run.out;
  EXPECT_TRUE(reports_in(later_run.out).empty()) << later_run.out;
  EXPECT_EQ(count_of(log_messages(earlier_run.out), WAITING), 0u) << earlier_run.out;
  EXPECT_EQ(count_of(log_messages(later_run.out), WAITING), 1u) << later_run.out;
  // Four for the backfill (200 rows a page, the last bringing back its
  // oldest row alone), one for the later update; eight without the wait.
  EXPECT_EQ(funding_pages(mock.requests()), 5u);
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "bybit", "BTCUSDT", first));
  // The lock file is there only while a run holds it.
  EXPECT_FALSE(fs::exists(work.path() / "fundings.db.lock"));
}

struct held_case {
  const char *name;
  bool audit;
  int status;
};

void PrintTo(const held_case &c, std::ostream *out) {
  *out << c.name;
}

class RunLockHeld : public ::testing::TestWithParam<held_case> {};

// Another run keeps the lock past --lock-wait: the fetch fails with a report
// naming the lock file and asks the venues nothing; the export and the audit
// still run, and the status is what it is after a failed fetch.
TEST_P(RunLockHeld, FailsTheFetchAndGoesOn) {
  const auto &c = GetParam();
  const auto latest = latest_funding_boundary();
  const mock_exchange mock(mock_config({}, {perpetual("BTCUSDT", latest - 2 * INTERVAL, 3)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto stored = store_earlier_rows(db, "BTCUSDT", latest - INTERVAL);
  const auto lock_path = work.path() / "fundings.db.lock";
  const held_lock other_run(lock_path);

  auto args = fetch_args(db, {"btcusdt"});
  args.insert(args.end(), {"--lock-wait", "1", "--export", "fundings", "--file",
                           (work.path() / "out.csv").string()});
  if (c.audit) args.insert(args.end(), {"--audit", "fundings"});
  const auto started = std::chrono::steady_clock::now();
  const auto run = mock.run_dozozur(args);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(run.status, c.status) << run.out;
  EXPECT_EQ(reports_in(run.out),
            (std::vector<exception_report>{
                {"Another run holds the lock on this database: " + lock_path.string(),
                 "",
                 {LOCK, MAIN}}}));
  const auto messages = log_messages(run.out);
  EXPECT_EQ(count_of(messages, WAITING), 1u) << run.out;
  EXPECT_EQ(count_of(messages, "Audit: 1 symbols, 2 fundings, 0 gaps, 0 fundings missing, "
                               "0 stale"),
            c.audit ? 1u : 0u)
      << run.out;
  EXPECT_GE(took, 1s);
  EXPECT_TRUE(mock.requests().empty());
  EXPECT_EQ(read_file(work.path() / "out.csv"), export_text(stored));
  EXPECT_EQ(stored_fundings(db), stored);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunLockHeld,
                         ::testing::Values(held_case{"WithoutAudit", false, 1},
                                           // The store is in order: one failed day.
                                           held_case{"WithAudit", true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A lock file that cannot be opened is the fetch's failure, with the
// system's reason.
TEST(RunLock, LockFileThatCannotBeOpenedFailsTheFetch) {
  const mock_exchange mock(mock_config({}, {}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto lock_path = work.path() / "fundings.db.lock";
  fs::create_directory(lock_path);

  const auto run = mock.run_dozozur(fetch_args(db, {"btcusdt"}));

  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(reports_in(run.out),
            (std::vector<exception_report>{{"Lock file could not be opened: " + lock_path.string(),
                                            "Is a directory",
                                            {LOCK, MAIN}}}));
  EXPECT_TRUE(mock.requests().empty());
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
