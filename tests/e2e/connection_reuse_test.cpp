// End to end: a run keeps one connection per host open across its requests,
// and a kept connection that the server closed is replaced without a word.

#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

// Two pages of a backfill.
constexpr std::size_t ROWS = 1500;

std::vector<int> connections_of(const std::vector<logged_request> &requests) {
  std::vector<int> connections;
  for (const auto &request : requests)
    connections.push_back(request.connection);
  return connections;
}

// Each API on a host of its own: every request to a host, the exchange
// information and each page, goes over the one connection that its first
// request opened.
TEST(FetchConnection, OneConnectionPerHostForTheWholeRun) {
  const auto first = first_of_latest(ROWS);
  const mock_exchange inverse(mock_config({perpetual("BTCUSD_PERP", first, ROWS)}, {}));
  const mock_exchange linear(mock_config({}, {perpetual("BTCUSDT", first, ROWS)}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock_exchange::run_dozozur_with_hosts(
      linear.host(), {{"--EG-binance-inverse-api", inverse.host()}},
      fetch_args(db, {"btc"}, {.start_ms = first}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(inverse, "dapi", "BTCUSD_PERP", first),
                                 expected_fundings(linear, "fapi", "BTCUSDT", first)}));

  // The exchange information and two pages on each host.
  EXPECT_EQ(connections_of(inverse.requests()), std::vector<int>(3, 1));
  EXPECT_EQ(connections_of(linear.requests()), std::vector<int>(3, 1));
}

// The server closes the kept connection as the second page's request comes
// in, with no answer: libcurl sends the request again, once, on a new
// connection, and the run goes on as if nothing had happened.
TEST(FetchConnection, KeptConnectionClosedBeforeAnswerIsReplacedSilently) {
  const auto first = first_of_latest(ROWS);
  const json closed = {{"kind", "closed_before_answer"}, {"symbol", "BTCUSD_PERP"}, {"page", 2}};
  const mock_exchange mock(mock_config({perpetual("BTCUSD_PERP", first, ROWS)}, {}, {closed}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = first}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "dapi", "BTCUSD_PERP", first));

  // Nothing but the log: no line of the HTTP library, no report.
  const auto messages = log_messages(run.out);
  EXPECT_EQ(messages.size(), 6u) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
            static_cast<std::ptrdiff_t>(messages.size()))
      << run.out;

  const auto page_end = first_page_start(mock, "dapi", "BTCUSD_PERP");
  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 5u);
  const auto second_page = funding_target("dapi", "BTCUSD_PERP", page_end);
  EXPECT_EQ(requests[2].target, second_page);
  EXPECT_EQ(requests[3].target, second_page);
  EXPECT_EQ(requests[4].target, exchange_info_target("fapi"));
  EXPECT_EQ(connections_of(requests), (std::vector<int>{1, 1, 1, 2, 2}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
