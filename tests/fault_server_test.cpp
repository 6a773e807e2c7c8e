// End to end: the exchange breaks down in the middle of a backfill, after the
// first page is committed. Each breakdown is reported as a bad answer, the
// committed page stays whole, and the run goes on; a slow answer is waited for,
// one that never comes is given up.

#include <functional>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/database_checks.hpp"
#include "support/expected_fundings.hpp"
#include "support/funding_clock.hpp"
#include "support/funding_requests.hpp"
#include "support/mock_exchange.hpp"
#include "support/stored_fundings.hpp"
#include "support/temp_dir.hpp"

namespace zolvan::testing {
namespace {

using nlohmann::json;

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
constexpr std::size_t BTC_ROWS = 1500;
constexpr std::size_t PAGE_ROWS = 1000;
constexpr int SLOW_SECONDS = 2;

const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string NO_FUNDINGS =
    "Binance API endpoint returned invalid response: missing or invalid 'fundings' field";

struct server_fault {
  const char *name;
  json rule; // applied to the second page of BTCUSD_PERP
  // What the run prints about it, from the first page's request on; empty
  // when the answer is good.
  std::function<std::string(const mock_exchange &)> output;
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
  const auto first = latest_funding_boundary() - static_cast<std::int64_t>(BTC_ROWS - 1) * INTERVAL;
  const mock_exchange mock({{"dapi", {{"symbols", {perpetual("BTCUSD_PERP", first, BTC_ROWS)}}}},
                            {"fapi", {{"symbols", json::array()}}},
                            {"faults", {rule}}});
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run =
      mock.run_dozozur({"--get", "fundings", "--exchanges", "binance", "--db", db.string(),
                        "--period-start", utc_text(first), "--symbols", "btc"});
  ASSERT_EQ(run.status, 0) << run.err;

  const auto expected_output = fault.output(mock);
  const auto history = mock.history("dapi").at("BTCUSD_PERP");
  const auto page_end = history.at(BTC_ROWS - PAGE_ROWS).funding_time;
  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target, funding_target("dapi", "BTCUSD_PERP", page_end));
  EXPECT_EQ(requests[3].target, exchange_info_target("fapi"));
  EXPECT_EQ(integrity_check(db), "ok");
  if (expected_output.empty()) {
    EXPECT_EQ(report_count(run.out), 0u) << run.out;
    EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "dapi", "BTCUSD_PERP", first));
    // The answer came late, and after it the second's pause.
    EXPECT_GE(requests[3].milliseconds - requests[2].milliseconds, (SLOW_SECONDS + 1) * 1000);
    return;
  }
  const auto masked = mask_report_timestamps(run.out);
  // Right after the window's log line, as nothing else is logged before it.
  const auto window_line = masked.find("Fetching fundings for symbol BTCUSD_PERP");
  ASSERT_NE(window_line, std::string::npos) << run.out;
  const auto after_window = masked.find('\n', window_line) + 1;
  EXPECT_EQ(masked.substr(after_window, expected_output.size()), expected_output) << run.out;
  EXPECT_EQ(report_count(run.out), 1u) << run.out;
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "dapi", "BTCUSD_PERP", page_end));
}

/// The first `length` bytes of the second page as the mock sends it.
std::string second_page_start(const mock_exchange &mock, std::size_t length) {
  const auto oldest = mock.history("dapi").at("BTCUSD_PERP").front();
  return (R"([{"symbol":"BTCUSD_PERP","fundingTime":)" + std::to_string(oldest.funding_time) +
          R"(,"fundingRate":")" + oldest.funding_rate + '"')
      .substr(0, length);
}

const server_fault SERVER_FAULTS[] = {
    // A transport failure: libcurl's message on its own line, then "{}".
    {"ConnectionClosedInTheBody",
     {{"kind", "cut_body"}, {"remaining", 100}},
     [](const mock_exchange &) {
       return "transfer closed with 100 bytes remaining to read\n" +
              expected_report(NO_FUNDINGS, "{}", {FETCH, FETCH});
     }},
    // A body that ends early but whole: the parser's message, the body kept.
    {"TruncatedJson",
     {{"kind", "truncated"}, {"bytes", 60}},
     [](const mock_exchange &mock) {
       return expected_report("[json.exception.parse_error.101] parse error at line 1, column 61: "
                              "syntax error while parsing object key - invalid string: missing "
                              "closing quote; last read: '\"fundin'; expected string literal",
                              second_page_start(mock, 60), {FETCH, FETCH});
     }},
    {"HtmlErrorPage",
     {{"kind", "html_error"}},
     [](const mock_exchange &) {
       return expected_report("[json.exception.parse_error.101] parse error at line 1, column 1: "
                              "syntax error while parsing value - invalid literal; last read: '<'",
                              "<html><head><title>502 Bad Gateway</title></head><body>502 Bad "
                              "Gateway</body></html>",
                              {FETCH, FETCH});
     }},
    // A slow answer is a good one.
    {"SlowAnswer",
     {{"kind", "slow"}, {"seconds", SLOW_SECONDS}},
     [](const mock_exchange &) { return std::string(); }},
    // An answer that never comes ends the transfer after 30 quiet seconds,
    // not the run: an unattended run must not hang.
    {"StalledAnswer",
     {{"kind", "slow"}, {"seconds", 600}},
     [](const mock_exchange &) {
       return "Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds\n" +
              expected_report(NO_FUNDINGS, "{}", {FETCH, FETCH});
     }},
};

INSTANTIATE_TEST_SUITE_P(Answers, FaultServer, ::testing::ValuesIn(SERVER_FAULTS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zolvan::testing
