// End to end: the exchange breaks down in the middle of a backfill, after the
// first page is committed. Each breakdown is reported as a bad answer, the
// committed page stays whole, and the run goes on; a slow answer is waited for,
// one that never comes is given up.

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"
#include "support/venue_answers.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

constexpr std::size_t BTC_ROWS = 1500;
constexpr int SLOW_SECONDS = 2;

const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";

struct server_fault {
  const char *name;
  json rule; // applied to the second page of BTCUSD_PERP
  // What the run prints about it right after the window's log line: a line
  // of the HTTP library, then the report; nothing when the answer is good.
  std::string transfer_line;
  std::function<std::optional<exception_report>(const mock_exchange &)> report;
};

void PrintTo(const server_fault &fault, std::ostream *out) {
  *out << fault.name;
}

class FaultServer : public ::testing::TestWithParam<server_fault> {};

TEST_P(FaultServer, SecondPageFaultKeepsTheFirstPage) {
  const auto &fault = GetParam();
  auto rule = fault.rule;
  rule["symbol"] = "BTCUSD_PERP";
  rule["page"] = 2;
  const auto first = first_of_latest(BTC_ROWS);
  const mock_exchange mock(mock_config({perpetual("BTCUSD_PERP", first, BTC_ROWS)}, {}, {rule}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = first}));
  const auto expected_report = fault.report(mock);
  ASSERT_EQ(run.status, expected_report ? 1 : 0) << run.err;

  const auto page_end = first_page_start(mock, "dapi", "BTCUSD_PERP");
  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target, funding_target("dapi", "BTCUSD_PERP", page_end));
  EXPECT_EQ(requests[3].target, exchange_info_target("fapi"));
  EXPECT_EQ(integrity_check(db), "ok");
  const auto reports = find_reports(run.out);
  if (!expected_report) {
    EXPECT_TRUE(reports.empty()) << run.out;
    EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "dapi", "BTCUSD_PERP", first));
    // The answer came late, and after it the second's pause.
    EXPECT_GE(requests[3].milliseconds - requests[2].milliseconds, (SLOW_SECONDS + 1) * 1000);
    return;
  }
  ASSERT_EQ(reports.size(), 1u) << run.out;
  EXPECT_EQ(reports[0].report, *expected_report);
  // Right after the window's log line, as nothing else is logged before it.
  const auto window_line = run.out.find("Fetching fundings for symbol BTCUSD_PERP");
  ASSERT_NE(window_line, std::string::npos) << run.out;
  const auto after_window = run.out.find('\n', window_line) + 1;
  ASSERT_LE(after_window, reports[0].begin) << run.out;
  EXPECT_EQ(run.out.substr(after_window, reports[0].begin - after_window), fault.transfer_line)
      << run.out;
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "dapi", "BTCUSD_PERP", page_end));
}

/// The first `length` bytes of the second page as the mock sends it.
std::string second_page_start(const mock_exchange &mock, std::size_t length) {
  const auto oldest = mock.history("dapi").at("BTCUSD_PERP").front();
  return (R"([{"symbol":"BTCUSD_PERP","fundingTime":)" + std::to_string(oldest.funding_time) +
          R"(,"fundingRate":")" + oldest.funding_rate + '"')
      .substr(0, length);
}

/// A report of the fetch, printed as it is: messages past 96 bytes wrap.
exception_report fetch_report(const std::string &message, const std::string &original_message) {
  return {message, original_message, {FETCH, FETCH}};
}

const server_fault SERVER_FAULTS[] = {
    // A transport failure: libcurl's message on its own line, then "{}".
    {"ConnectionClosedInTheBody",
     {{"kind", "cut_body"}, {"remaining", 100}},
     "transfer closed with 100 bytes remaining to read\n",
     [](const mock_exchange &) -> std::optional<exception_report> {
       return fetch_report(NO_FUNDINGS, "{}");
     }},
    // A body that ends early but whole: the parser's message, the body kept.
    {"TruncatedJson",
     {{"kind", "truncated"}, {"bytes", 60}},
     "",
     [](const mock_exchange &mock) -> std::optional<exception_report> {
       return fetch_report("[json.exception.parse_error.101] parse error at line 1, column 61: "
                           "syntax error while parsing \n  object key - invalid string: missing "
                           "closing quote; last read: '\"fundin'; expected string \n  literal",
                           second_page_start(mock, 60));
     }},
    {"HtmlErrorPage",
     {{"kind", "html_error"}},
     "",
     [](const mock_exchange &) -> std::optional<exception_report> {
       return fetch_report("[json.exception.parse_error.101] parse error at line 1, column 1: "
                           "syntax error while parsing \n  value - invalid literal; last read: '<'",
                           "<html><head><title>502 Bad Gateway</title></head><body>502 Bad "
                           "Gateway</body></html>");
     }},
    // A slow answer is a good one.
    {"SlowAnswer",
     {{"kind", "slow"}, {"seconds", SLOW_SECONDS}},
     "",
     [](const mock_exchange &) -> std::optional<exception_report> { return std::nullopt; }},
    // An answer that never comes ends the transfer after 30 quiet seconds,
    // not the run: an unattended run must not hang.
    {"StalledAnswer",
     {{"kind", "slow"}, {"seconds", 600}},
     "Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds\n",
     [](const mock_exchange &) -> std::optional<exception_report> {
       return fetch_report(NO_FUNDINGS, "{}");
     }},
};

INSTANTIATE_TEST_SUITE_P(Answers, FaultServer, ::testing::ValuesIn(SERVER_FAULTS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
