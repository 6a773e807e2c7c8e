// End to end: what is Gate's own. It refuses a `from` older than 180 days,
// so no window asks from further back than 179 days before the run's clock:
// a backfill, an update from an older latest funding and --backfill-new
// start there, and a window wholly older asks nothing; and its pauses keep
// a run of many contracts under its address limit.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/enumerations.hpp"
#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"
#include "venues/gate.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
constexpr std::int64_t DAY_MS = 24 * HOUR_MS;
const std::int64_t DEPTH_MS =
    std::chrono::duration_cast<std::chrono::milliseconds>(fetcher::gate::HISTORY_DEPTH).count();
const int GATE = static_cast<int>(dozozur::exchange::gate);

/// An 8-hourly USDT-settled contract whose history reaches 200 days back,
/// past Gate's depth, to its latest funding.
json deep_history(std::int64_t base) {
  return with_gate(json::object(), {gate_contract("BTC_USDT", base - 600 * INTERVAL, 601)}, {});
}

/// Whether `messages` announce BTC_USDT's window as starting Gate's depth
/// before a time within [before_ms, after_ms] and ending at `end_text`.
::testing::AssertionResult logs_clamped_window(const std::vector<std::string> &messages,
                                               std::int64_t before_ms, std::int64_t after_ms,
                                               const std::string &end_text) {
  for (auto second = (before_ms - DEPTH_MS) / 1000; second <= (after_ms - DEPTH_MS) / 1000;
       ++second)
    for (const auto &message : messages)
      if (message == "Fetching fundings for symbol BTC_USDT in range " + utc_text(second * 1000) +
                         " - " + end_text + "...")
        return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no clamped window:\n"
                                       << ::testing::PrintToString(messages);
}

/// Checks that a run asked BTC_USDT's history from Gate's depth before its
/// clock up to it, then up to the oldest row that page held, which comes
/// back alone, and stored every row from there: nothing older was asked for,
/// which the mock would have refused.
void check_asked_from_depth(const mock_exchange &mock, const process_result &run,
                            std::int64_t before_ms, std::int64_t after_ms,
                            const std::vector<stored_funding> &kept,
                            const std::filesystem::path &db) {
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  const auto requests = mock.requests();
  ASSERT_GE(requests.size(), 3u);
  const auto from_ms = std::stoll(requests[2].query().at("from")) * 1000;
  const auto fetched = expected_fundings(mock, "gate", "BTC_USDT", from_ms);
  ASSERT_FALSE(fetched.empty());
  const std::vector<expected_request> expected{
      {"gate-usdt", ""},
      {"gate-usdt", "", NOW, "1000"},
      {"gate-usdt", "BTC_USDT"},
      {"gate-usdt", "BTC_USDT", fetched.front().ts, "", NOW},
      {"gate-btc", ""}};
  EXPECT_EQ(targets(requests), expected_targets(expected, requests, before_ms, after_ms));
  EXPECT_EQ(stored_fundings(db), concatenated_sorted({kept, fetched}));
  EXPECT_TRUE(logs_clamped_window(log_messages(run.out), before_ms, after_ms,
                                  utc_text(std::stoll(requests[2].query().at("to")) * 1000)))
      << run.out;
}

// A backfill from 200 days back asks from 179 days back, and the log shows
// that window.
TEST(GateDepth, BackfillStartsNoEarlierThanTheDepth) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(deep_history(base));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto before = now_ms();
  const auto run =
      mock.run_dozozur(fetch_args(db, {"btc_usdt"}, {.start_ms = base - 200 * DAY_MS}, {"gate"}));
  check_asked_from_depth(mock, run, before, now_ms(), {}, db);
}

// An update whose latest stored funding is older than the depth asks from
// the depth, not from that funding, and is no history going backwards: the
// hole between them stays for the audit to show.
TEST(GateDepth, UpdateFromOlderThanTheDepthStartsAtTheDepth) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(deep_history(base));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  {
    sqlite_file store(db);
    store.create_fundings_table();
    store.insert_funding(GATE, "BTC_USDT", base - 590 * INTERVAL, 0.0001);
  }
  const std::vector<stored_funding> kept = stored_fundings(db);

  const auto before = now_ms();
  const auto run = mock.run_dozozur(fetch_args(db, {"btc_usdt"}, {}, {"gate"}));
  check_asked_from_depth(mock, run, before, now_ms(), kept, db);
}

// --backfill-new reaches back no further than the depth either.
TEST(GateDepth, BackfillNewStartsAtTheDepth) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(deep_history(base));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  auto args = fetch_args(db, {"btc_usdt"}, {}, {"gate"});
  args.push_back("--backfill-new");
  const auto before = now_ms();
  const auto run = mock.run_dozozur(args);
  check_asked_from_depth(mock, run, before, now_ms(), {}, db);
}

// A period that ends before the depth logs its window from the depth, which
// ends before it starts, and asks nothing.
TEST(GateDepth, PeriodWhollyOlderThanTheDepthAsksNothing) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(deep_history(base));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const fetch_period period{.start_ms = base - 200 * DAY_MS, .end_ms = base - 190 * DAY_MS};

  const auto before = now_ms();
  const auto run = mock.run_dozozur(fetch_args(db, {"btc_usdt"}, period, {"gate"}));
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_TRUE(logs_clamped_window(log_messages(run.out), before, after, utc_text(*period.end_ms)))
      << run.out;
  const auto requests = mock.requests();
  EXPECT_EQ(targets(requests),
            expected_targets({{"gate-usdt", ""}, {"gate-usdt", "", NOW, "1000"}, {"gate-btc", ""}},
                             requests, before, after));
  EXPECT_TRUE(stored_fundings(db).empty());
}

// Thirty pages with rows of fifteen contracts against Gate's 200 requests in
// 10 s as the same rate over one second (20), which no burst could hide in:
// every page is answered, the pauses apart.
TEST(GatePauses, KeepARunOfManyContractsUnderTheLimit) {
  const auto base = latest_funding_boundary();
  std::vector<json> contracts;
  for (int each = 0; each < 15; ++each)
    contracts.push_back(
        gate_contract("C" + std::to_string(10 + each) + "_USDT", base - 4 * INTERVAL, 5));
  auto config = with_gate(json::object(), contracts, {});
  config["gate"]["rateLimit"] = {{"requests", 20}, {"seconds", 1}};
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run =
      mock.run_dozozur(fetch_args(db, {"usdt"}, {.start_ms = base - 10 * INTERVAL}, {"gate"}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  std::vector<std::vector<stored_funding>> stored;
  std::size_t pages = 0;
  for (const auto &contract : contracts)
    stored.push_back(expected_fundings(mock, "gate", contract.at("name"), 0));
  for (const auto &request : mock.requests())
    pages += request.path() == "/api/v4/futures/usdt/funding_rate" ? 1 : 0;
  EXPECT_EQ(stored_fundings(db), concatenated_sorted(stored));
  EXPECT_EQ(pages, 30u);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
