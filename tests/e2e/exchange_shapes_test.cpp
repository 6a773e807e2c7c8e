// End to end against the shapes the real exchange sends, which differ from
// its documentation: recorded contract lists and pages (served as recorded),
// TradFi perpetuals, delisted perpetuals still listed, an empty contract
// type, COIN-M's "contractStatus", members nobody documents, jittered times.
// And the mock itself: it answers the recorded requests as recorded.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <curlpp/Easy.hpp>
#include <curlpp/Infos.hpp>
#include <curlpp/Options.hpp>
#include <curlpp/cURLpp.hpp>
#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

const std::string NON_ASCII = "\xE5\xB8\x81\xE5\xAE\x89\xE4\xBA\xBA\xE7\x94\x9F"
                              "USDT"; // 币安人生USDT
constexpr std::int64_t FOUR_HOURS = 4 * HOUR_MS;
const std::string NON_ASCII_ENCODED = "%E5%B8%81%E5%AE%89%E4%BA%BA%E7%94%9FUSDT";
const json BTCUSDT_RECORDED_ROWS = {{"symbol", "BTCUSDT"},
                                    {"rows",
                                     {"fapi_fundingRate_BTCUSDT_2019_blank_markPrice.json",
                                      "fapi_fundingRate_BTCUSDT_limit3_2026-10-07.json"}}};

/// A USD-M list like today's: the recorded one of 2021 (BTCUSDT, BTCSTUSDT of
/// contract type "" and status PENDING_TRADING, 1000SHIBUSDT, a quarterly)
/// followed by contracts shaped as the exchange lists them now; the COIN-M
/// list as recorded. Funding times come up to 20 ms late.
json todays_lists(std::int64_t base) {
  json fapi = json::array();
  fapi.push_back(BTCUSDT_RECORDED_ROWS);
  fapi.push_back({{"symbol", "1000SHIBUSDT"},
                  {"firstFundingTime", base - 4 * FUNDING_INTERVAL_MS},
                  {"count", 5},
                  {"jitterMs", {3, 0, 11, 20, 1}}});
  fapi.push_back({{"symbol", "XAUUSDT"},
                  {"contractType", "TRADIFI_PERPETUAL"},
                  {"firstFundingTime", base - 7 * FOUR_HOURS},
                  {"count", 8},
                  {"jitterMs", {12, 0, 5}}});
  fapi.push_back({{"symbol", NON_ASCII},
                  {"intervalHours", 4},
                  {"firstFundingTime", base - 5 * FOUR_HOURS},
                  {"count", 6},
                  {"jitterMs", {17, 2}}});
  // Delisted ten days ago, 17 characters long.
  fapi.push_back({{"symbol", "1000000PEIPEIUSDT"},
                  {"status", "SETTLING"},
                  {"firstFundingTime", base - 33 * FUNDING_INTERVAL_MS},
                  {"count", 4},
                  {"jitterMs", {9, 0}}});
  fapi.push_back(delivery("BTCUSDT_261225"));
  fapi.push_back(perpetual("BTCUSDC", base - FUNDING_INTERVAL_MS, 2)); // no "usdt" in it
  return {{"dapi",
           {{"recorded", "dapi_exchangeInfo_2021-12-23_trimmed.json"},
            {"symbols", {perpetual("BTCUSD_PERP", base - FUNDING_INTERVAL_MS, 2)}}}},
          {"fapi", {{"recorded", "fapi_exchangeInfo_2021-09-06_subset.json"}, {"symbols", fapi}}}};
}

TEST(ExchangeShapes, BackfillOverTodaysListStoresEveryHistoryOnce) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(todays_lists(base));
  const temp_dir work;
  const auto db = work.path() / "store.db";

  const auto before = now_ms();
  const auto run =
      mock.run_dozozur({"--get", "fundings", "--exchanges", "binance", "--symbols", "usdt",
                        "--period-start", "2019-09-01T00:00:00Z", "--db", db.string()});
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  // Every listed USD-M contract with "USDT" in its name and a history: the
  // recorded BTCUSDT rows (2019 with a blank mark price, 2026 with jitter),
  // the TradFi and the delisted one included.
  std::vector<std::vector<stored_funding>> histories;
  for (const auto &[symbol, rows] : mock.history("fapi"))
    if (symbol.find("USDT") != std::string::npos && !rows.empty())
      histories.push_back(expected_fundings(mock, "fapi", symbol, 0));
  ASSERT_EQ(histories.size(), 5u);
  EXPECT_EQ(stored_fundings(db), concatenated_sorted(histories));

  // Nothing of the COIN-M list has "usdt" in it. In the USD-M list every
  // contract is asked for once and each history up to its oldest row, which
  // comes again (BTCUSDT's, on time) or not at all (the others', late): the
  // paging stops where a history does, delisted or not.
  const std::vector<expected_request> expected{
      {"dapi", ""},
      {"fapi", ""},
      {"fapi", "1000000PEIPEIUSDT"},
      {"fapi", "1000000PEIPEIUSDT", base - 33 * FUNDING_INTERVAL_MS},
      {"fapi", "1000SHIBUSDT"},
      {"fapi", "1000SHIBUSDT", base - 4 * FUNDING_INTERVAL_MS},
      {"fapi", "BTCSTUSDT"},
      {"fapi", "BTCUSDT"},
      {"fapi", "BTCUSDT", 1'568'102'400'000},
      {"fapi", "BTCUSDT_210924"},
      {"fapi", "BTCUSDT_261225"},
      {"fapi", "XAUUSDT"},
      {"fapi", "XAUUSDT", base - 7 * FOUR_HOURS},
      {"fapi", NON_ASCII_ENCODED},
      {"fapi", NON_ASCII_ENCODED, base - 5 * FOUR_HOURS},
  };
  const auto requests = mock.requests();
  const auto sent = targets(requests);
  EXPECT_EQ(sent, expected_targets(expected, requests, before, after));
  for (std::size_t i = 1; i < sent.size(); ++i)
    EXPECT_NE(sent[i], sent[i - 1]) << "asked twice in a row";
  const auto messages = log_messages(run.out);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Fundings will be requested for symbols: "),
            messages.end());
}

/// What the mock answers a raw request line, past the tool's HTTP client.
struct raw_answer {
  long status;
  std::string body;
};

raw_answer raw_get(const std::string &url) {
  std::string status;
  const auto body = mock_exchange::call_trusting_mock([&] {
    const curlpp::Cleanup library;
    curlpp::Easy request;
    request.setOpt(curlpp::options::Url(url));
    std::ostringstream received;
    request.setOpt(curlpp::options::WriteStream(&received));
    request.perform();
    // The status ahead of the body, on a line of its own.
    return std::to_string(curlpp::infos::ResponseCode::get(request)) + "\n" + received.str();
  });
  const auto line_end = body.value.find('\n');
  return {std::stol(body.value.substr(0, line_end)), body.value.substr(line_end + 1)};
}

TEST(ExchangeShapes, MockAnswersTheRecordedRequestsAsRecorded) {
  const json contracts = {BTCUSDT_RECORDED_ROWS,
                          perpetual(NON_ASCII, latest_funding_boundary(), 1)};
  const mock_exchange mock(json{{"fapi", {{"symbols", contracts}}}});
  const struct {
    const char *query;
    long status;
    std::string body;
  } cases[] = {
      {"symbol=BTCUSDT&startTime=1568102400000&limit=2", 200,
       R"([{"symbol":"BTCUSDT","fundingTime":1568102400000,"fundingRate":"0.00010000",)"
       R"("markPrice":"","rateType":"Regular"},{"symbol":"BTCUSDT","fundingTime":1568131200000,)"
       R"("fundingRate":"0.00010000","markPrice":"","rateType":"Regular"}])"},
      {"symbol=BTCUSDT&limit=3", 200,
       R"([{"symbol":"BTCUSDT","fundingTime":1791273600001,"fundingRate":"-0.00001592",)"
       R"("markPrice":"85514.00007496","rateType":"Regular"},{"symbol":"BTCUSDT",)"
       R"("fundingTime":1791302400000,"fundingRate":"0.00002245","markPrice":"85675.20000000",)"
       R"("rateType":"Regular"},{"symbol":"BTCUSDT","fundingTime":1791331200002,)"
       R"("fundingRate":"-0.00000743","markPrice":"85516.50151449","rateType":"Regular"}])"},
      {"symbol=BTCUSDT&limit=1001", 400,
       R"({"status":"ERROR","type":"VALID","code":"000002","errorData":{"limit":"limit can not )"
       R"(greater than 1000"},"data":null,"subData":null,"params":null})"},
      {"symbol=BTCUSDC&limit=1000", 400, R"({"code":-1121,"msg":"Invalid symbol."})"},
  };
  const auto base = "https://" + mock.host() + "/fapi/v1/fundingRate?";
  for (const auto &c : cases) {
    const auto answer = raw_get(base + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }

  // The symbol as raw bytes is refused; percent-encoded it is found.
  const auto raw = raw_get(base + "symbol=" + NON_ASCII);
  EXPECT_EQ(raw.status, 400);
  EXPECT_EQ(raw.body, R"({"code":-1100,"msg":"Illegal characters found in parameter 'symbol'; )"
                      R"(legal range is '^[A-Z0-9-_.]{1,20}$'."})");
  const auto encoded = raw_get(base + "symbol=" + NON_ASCII_ENCODED);
  EXPECT_EQ(encoded.status, 200);
  EXPECT_EQ(json::parse(encoded.body).at(0).at("symbol"), NON_ASCII);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
