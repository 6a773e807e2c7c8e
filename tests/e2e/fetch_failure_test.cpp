// End to end: how a fetch fails on bad answers of the mock exchange, and what
// it keeps and still does afterwards.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {

using nlohmann::json;

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string JSON_PARSE = "zolvan::fetcher::binance::fetch_fundings()::json_parse";
const std::string INSERT = "zolvan::fetcher::binance::fetch_fundings()::insert_funding";
const std::string EMPTY_RESPONSE = "Binance API endpoint returned empty response";
const std::string NO_SYMBOLS =
    "Binance API endpoint returned invalid response: missing or invalid 'symbols' field";
const std::string NO_FUNDINGS =
    "Binance API endpoint returned invalid response: missing or invalid 'fundings' field";
// The mock's default bodies for its faults.
const std::string NOT_JSON_BODY = "Service busy";
const std::string HTML_BODY =
    "<html><head><title>502 Bad Gateway</title></head><body>502 Bad Gateway</body></html>";
// Texts as the report prints them: past 96 bytes a line wraps.
const std::string NOT_JSON_MESSAGE =
    "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
    "parsing \n  value - invalid literal; last read: 'S'";
const std::string TOO_MANY_REQUESTS_BODY =
    R"({"code":-1003,"msg":"Too many requests; current limit of IP(127.0.0.1) is 2400 requests )"
    "per \n  "
    R"(minute. Please use WebSocket Streams for live updates to avoid polling the API."})";

struct failure_case {
  const char *name;
  json fault;   // a rule of the mock, for the COIN-M API
  bool on_page; // the first page fails, not the exchange information
  std::string message;
  std::string original_message;
  std::vector<std::string> trace;
};

// Names the case in test listings rather than dumping its bytes.
void PrintTo(const failure_case &failure, std::ostream *out) {
  *out << failure.name;
}

class FetchFailure : public ::testing::TestWithParam<failure_case> {};

// The failures of one answer: the report's exact text, nothing of the failed
// page stored, no further request to the failed API, and the other API still
// fetched afterwards.
TEST_P(FetchFailure, ReportsAndGoesOnWithTheOtherApi) {
  const auto &failure = GetParam();
  auto fault = failure.fault;
  fault["api"] = "dapi";
  const auto base = latest_funding_boundary();
  const mock_exchange mock(mock_config(
      {perpetual("BTCUSD_PERP", base - 3 * INTERVAL, 3), perpetual("BTCUSD_PERP2", base, 1)},
      {perpetual("ETHUSDT", base - 3 * INTERVAL, 3)}, {fault}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto before = now_ms();
  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = base - 10 * INTERVAL}));
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(reports_in(run.out), (std::vector<exception_report>{
                                     {failure.message, failure.original_message, failure.trace}}));
  const auto usd_m = run.out.find("Fetching USD-M symbols list from Binance API endpoint...");
  ASSERT_NE(usd_m, std::string::npos) << run.out;
  EXPECT_LT(run.out.find("UNHANDLED EXCEPTION"), usd_m);
  std::vector<expected_request> expected{{"dapi", ""}};
  if (failure.on_page) expected.push_back({"dapi", "BTCUSD_PERP"});
  expected.push_back({"fapi", ""});
  const auto requests = mock.requests();
  EXPECT_EQ(targets(requests), expected_targets(expected, requests, before, after));
  EXPECT_TRUE(stored_fundings(db).empty());
}

json bad_row(const char *member, const json &value) {
  return {
      {"kind", "bad_element"}, {"endpoint", "fundingRate"}, {"member", member}, {"value", value}};
}

json row_without(const char *member) {
  return {
      {"kind", "bad_element"}, {"endpoint", "fundingRate"}, {"member", member}, {"remove", true}};
}

const failure_case FAILURES[] = {
    {"InfoEmpty",
     {{"kind", "empty_body"}, {"endpoint", "exchangeInfo"}},
     false,
     EMPTY_RESPONSE,
     "",
     {FETCH}},
    {"InfoNotJson",
     {{"kind", "not_json"}, {"endpoint", "exchangeInfo"}},
     false,
     NOT_JSON_MESSAGE,
     NOT_JSON_BODY,
     {JSON_PARSE, FETCH}},
    {"InfoHtmlErrorPage",
     {{"kind", "html_error"}, {"endpoint", "exchangeInfo"}},
     false,
     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
     "parsing \n  value - invalid literal; last read: '<'",
     HTML_BODY,
     {JSON_PARSE, FETCH}},
    {"InfoWithoutSymbols",
     {{"kind", "no_symbols"}, {"endpoint", "exchangeInfo"}},
     false,
     NO_SYMBOLS,
     R"({"timezone":"UTC","rateLimits":[]})",
     {JSON_PARSE, FETCH}},
    {"InfoSymbolsNotAnArray",
     {{"kind", "no_symbols"},
      {"endpoint", "exchangeInfo"},
      {"value", {{"symbols", "BTCUSD_PERP"}}}},
     false,
     NO_SYMBOLS,
     R"({"symbols":"BTCUSD_PERP"})",
     {JSON_PARSE, FETCH}},
    {"InfoSymbolNotAString",
     {{"kind", "bad_element"}, {"endpoint", "exchangeInfo"}, {"member", "symbol"}, {"value", 42}},
     false,
     "[json.exception.type_error.302] type must be string, but is number",
     "",
     {FETCH}},
    {"InfoSymbolAbsent",
     {{"kind", "bad_element"},
      {"endpoint", "exchangeInfo"},
      {"member", "symbol"},
      {"remove", true}},
     false,
     "[json.exception.out_of_range.403] key 'symbol' not found",
     "",
     {FETCH}},
    {"PageEmpty",
     {{"kind", "empty_body"}, {"endpoint", "fundingRate"}},
     true,
     EMPTY_RESPONSE,
     "",
     {FETCH}},
    {"PageNotJson",
     {{"kind", "not_json"}, {"endpoint", "fundingRate"}},
     true,
     NOT_JSON_MESSAGE,
     NOT_JSON_BODY,
     {FETCH, FETCH}},
    {"PageNotAnArray",
     {{"kind", "not_array"}, {"endpoint", "fundingRate"}},
     true,
     NO_FUNDINGS,
     R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})",
     {FETCH, FETCH}},
    // A bad row in the middle of the page: the row before it, already
    // inserted, is rolled back with the page.
    {"RowRateNotAString",
     bad_row("fundingRate", 0.0001),
     true,
     "[json.exception.type_error.302] type must be string, but is number",
     "",
     {INSERT, FETCH}},
    {"RowRateEmpty", bad_row("fundingRate", ""), true, "stod", "", {INSERT, FETCH}},
    {"RowRateNotANumber", bad_row("fundingRate", "abc"), true, "stod", "", {INSERT, FETCH}},
    // "nan" reads as a number, which SQLite stores as NULL: the insert fails.
    {"RowRateNan",
     bad_row("fundingRate", "nan"),
     true,
     "NOT NULL constraint failed: fundings.rate",
     "",
     {"zolvan::fetcher::Database::insert_funding()", INSERT, FETCH}},
    {"RowRateAbsent",
     row_without("fundingRate"),
     true,
     "[json.exception.out_of_range.403] key 'fundingRate' not found",
     "",
     {INSERT, FETCH}},
    {"RowTimeAbsent",
     row_without("fundingTime"),
     true,
     "[json.exception.out_of_range.403] key 'fundingTime' not found",
     "",
     {INSERT, FETCH}},
    {"RowTimeAString",
     bad_row("fundingTime", "1700000000000"),
     true,
     "[json.exception.type_error.302] type must be number, but is string",
     "",
     {INSERT, FETCH}},
    {"RowNotAnObject",
     {{"kind", "bad_element"}, {"endpoint", "fundingRate"}, {"replace", "row"}},
     true,
     "[json.exception.type_error.304] cannot use at() with string",
     "",
     {INSERT, FETCH}},
};

INSTANTIATE_TEST_SUITE_P(Answers, FetchFailure, ::testing::ValuesIn(FAILURES),
                         [](const auto &info) { return std::string(info.param.name); });

// A bad row on the second page of the second symbol: the first symbol and the
// first page stay stored, the failed page is rolled back whole, the third
// symbol is not fetched, and USD-M is fetched all the same.
TEST(FetchFailure, BadRowKeepsEarlierPagesAndStopsTheApi) {
  const auto base = latest_funding_boundary();
  const auto first = base - 1009 * INTERVAL; // 1010 rows: two pages
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", first - INTERVAL, 3),
                   perpetual("ETHUSD_PERP", first, 1010), perpetual("LINKUSD_PERP", first, 3)},
                  {perpetual("BTCUSDT", first - INTERVAL, 3)},
                  {{{"kind", "bad_element"},
                    {"symbol", "ETHUSD_PERP"},
                    {"page", 2},
                    {"member", "fundingRate"},
                    {"value", 0.0001}}}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto before = now_ms();
  const auto run = mock.run_dozozur(fetch_args(db, {"usd"}, {.start_ms = first}));
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(reports_in(run.out),
            (std::vector<exception_report>{
                {"[json.exception.type_error.302] type must be string, but is number",
                 "",
                 {INSERT, FETCH}}}));
  // The second page asks up to the oldest row of the first: the 11th.
  const auto second_page_end = first + 10 * INTERVAL;
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", first),
                                 expected_fundings(mock, "dapi", "ETHUSD_PERP", second_page_end),
                                 expected_fundings(mock, "fapi", "BTCUSDT", first)}));
  const auto requests = mock.requests();
  EXPECT_EQ(targets(requests), expected_targets({{"dapi", ""},
                                                 {"dapi", "BTCUSD_PERP"},
                                                 {"dapi", "ETHUSD_PERP"},
                                                 {"dapi", "ETHUSD_PERP", second_page_end},
                                                 {"fapi", ""},
                                                 {"fapi", "BTCUSDT"}},
                                                requests, before, after));
}

/// A port on 127.0.0.1 that nothing listens on: bound, then let go.
int closed_port() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), length), 0);
  EXPECT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length), 0);
  close(probe);
  return ntohs(address.sin_port);
}

// A transport failure: the HTTP library's message on a line of its own, then
// the exchange information "{}" is reported; the other API still runs.
TEST(FetchFailure, RefusedConnectionReportsEmptyObject) {
  const mock_exchange mock(mock_config({}, {perpetual("ETHUSDT", latest_funding_boundary(), 1)}));
  const temp_dir work;
  const auto port = std::to_string(closed_port());

  const auto run = mock_exchange::run_dozozur_with_hosts(
      mock.host(), "127.0.0.1:" + port, fetch_args(work.path() / "fundings.db", {"btc"}));
  ASSERT_EQ(run.status, 0) << run.err;

  const std::regex transfer_failure(
      "Fetching COIN-M symbols list from Binance API endpoint...\x1b\\[0m\n"
      "Failed to connect to 127\\.0\\.0\\.1 port " +
      port + " after [0-9]+ ms: Couldn't connect to server\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.out, match, transfer_failure)) << run.out;
  const auto reports = find_reports(run.out);
  ASSERT_EQ(reports.size(), 1u) << run.out;
  // Right after the line of the HTTP library.
  EXPECT_EQ(reports[0].begin, static_cast<std::size_t>(match.position() + match.length()));
  EXPECT_EQ(reports[0].report, (exception_report{NO_SYMBOLS, "{}", {JSON_PARSE, FETCH}}));
  EXPECT_EQ(targets(mock.requests()), std::vector<std::string>{exchange_info_target("fapi")});
}

// Past the request budget the exchange answers 429 with an error object: the
// page in progress and then the other API's exchange information fail with
// that body as the original message.
TEST(FetchFailure, TooManyRequestsBodyIsTheOriginalMessage) {
  const auto base = latest_funding_boundary();
  auto settings = mock_config({perpetual("BTCUSD_PERP", base - 3 * INTERVAL, 3)},
                              {perpetual("BTCUSDT", base - 3 * INTERVAL, 3)});
  settings["requestBudget"] = 1;
  const mock_exchange mock(settings);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = base - 10 * INTERVAL}));
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(reports_in(run.out), (std::vector<exception_report>{
                                     {NO_FUNDINGS, TOO_MANY_REQUESTS_BODY, {FETCH, FETCH}},
                                     {NO_SYMBOLS, TOO_MANY_REQUESTS_BODY, {JSON_PARSE, FETCH}}}))
      << run.out;
  EXPECT_EQ(mock.requests().size(), 3u);
  EXPECT_TRUE(stored_fundings(db).empty());
}

// A page that does not lower the window end (every row at or after the end
// asked for) is stored, and the symbol ends there: the same request is not
// sent again, and the next symbol follows.
TEST(FetchFailure, PageThatDoesNotLowerTheEndIsNotAskedAgain) {
  const auto base = latest_funding_boundary();
  const auto start = base - 20 * INTERVAL;
  const auto end = base - 10 * INTERVAL;
  const mock_exchange mock(mock_config({perpetual("BTCUSD_PERP", base - 5 * INTERVAL, 5),
                                        perpetual("ETHUSD_PERP", base - 22 * INTERVAL, 8)},
                                       {}, {{{"kind", "stuck"}, {"symbol", "BTCUSD_PERP"}}}));
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur(fetch_args(db, {"usd_p"}, {.start_ms = start, .end_ms = end}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  EXPECT_EQ(targets(mock.requests()),
            (std::vector<std::string>{
                exchange_info_target("dapi"), funding_target("dapi", "BTCUSD_PERP", end),
                funding_target("dapi", "ETHUSD_PERP", end), exchange_info_target("fapi")}));
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", start),
                                 expected_fundings(mock, "dapi", "ETHUSD_PERP", start, end)}));
}

struct backwards_case {
  const char *name;
  json fault; // on the second page of the COIN-M update
  std::string message;
  bool times_in_original; // the page's newest time and the latest stored
  std::vector<std::string> trace;
};

void PrintTo(const backwards_case &c, std::ostream *out) {
  *out << c.name;
}

class HistoryGoingBackwards : public ::testing::TestWithParam<backwards_case> {};

// An exchange that ignores the end time answers the second page of an update
// with the oldest rows of the history, all before the latest stored funding:
// the symbol fails, its update (the first page included) is rolled back, and
// the other API is still fetched.
TEST_P(HistoryGoingBackwards, FailsTheSymbolAndStoresNothingOfIt) {
  const auto &c = GetParam();
  const auto base = latest_funding_boundary();
  // Hourly: the first page, its latest 1000 rows, does not reach the 1200
  // stored; the second page, its oldest 1000, ends before them.
  constexpr std::size_t ROWS = 2500;
  constexpr std::size_t STORED = 1200;
  auto hourly =
      perpetual("BTCUSD_PERP", base - static_cast<std::int64_t>(ROWS - 1) * HOUR_MS, ROWS);
  hourly["intervalHours"] = 1;
  auto fault = c.fault;
  fault.update({{"api", "dapi"}, {"page", 2}});
  const mock_exchange mock(
      mock_config({hourly}, {perpetual("BTCUSDT", base - 4 * INTERVAL, 5)}, {fault}));
  const auto history = mock.history("dapi").at("BTCUSD_PERP");
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto before = concatenated_sorted(
      {expected_fundings(mock, "dapi", "BTCUSD_PERP", 0, history.at(STORED - 1).funding_time),
       expected_fundings(mock, "fapi", "BTCUSDT", 0, base - 2 * INTERVAL)});
  {
    sqlite_file file(db);
    file.create_fundings_table();
    file.execute("BEGIN");
    for (const auto &row : before)
      file.insert_funding(row.exchange, row.symbol, row.ts, row.rate);
    file.execute("COMMIT");
  }

  const auto start = now_ms();
  const auto run = mock.run_dozozur(fetch_args(db, {"btc"}));
  const auto end = now_ms();
  ASSERT_EQ(run.status, 0) << run.err;

  // The newest row of the oldest page is the 1000th of the history, and
  // hourly rows fall on whole seconds.
  const std::string original =
      c.times_in_original ? "newest received: " + utc_text(history.at(999).funding_time) +
                                ", latest stored: " + utc_text(history.at(STORED - 1).funding_time)
                          : "";
  EXPECT_EQ(reports_in(run.out), (std::vector<exception_report>{{c.message, original, c.trace}}))
      << run.out;
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", 0,
                                                   history.at(STORED - 1).funding_time),
                                 expected_fundings(mock, "fapi", "BTCUSDT", 0)}));
  const auto requests = mock.requests();
  EXPECT_EQ(targets(requests),
            expected_targets({{"dapi", ""},
                              {"dapi", "BTCUSD_PERP"},
                              {"dapi", "BTCUSD_PERP", history.at(ROWS - 1000).funding_time},
                              {"fapi", ""},
                              {"fapi", "BTCUSDT"}},
                             requests, start, end));
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, HistoryGoingBackwards,
    ::testing::Values(
        backwards_case{"OlderThanTheLatestStored",
                       {{"kind", "ignores_end_time"}},
                       "Exchange returned fundings older than the latest stored one",
                       true,
                       {FETCH, FETCH}},
        // Bad rows are judged first (a rate is not read below the window).
        backwards_case{
            "WithABadRow",
            {{"kind", "ignores_end_time"}, {"member", "fundingTime"}, {"value", "1700000000000"}},
            "[json.exception.type_error.302] type must be number, but is string",
            false,
            {INSERT, FETCH}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zolvan::testing
