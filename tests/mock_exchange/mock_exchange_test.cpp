// The mock's routing to its venues' personalities, and its OKX, Bybit and
// Bitget, asked directly: the shapes, paging rules, caps,
// error answers and address limits the tool's fetchers are tested against.

#include "http/client.hpp"
#include "http/connection_pool.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/mock_exchange.hpp"
#include "support/mock_venues.hpp"
#include "support/process.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

// The present of the recorded Bybit page: it is then served as recorded.
constexpr std::int64_t NOW_MS = 1'793'648'951'362;
// Times here are milliseconds, and the histories start a whole number of these steps before
// NOW_MS. Their funding times therefore keep its odd tail and do not fall on round hours.
constexpr std::int64_t HOUR = 3'600'000;
constexpr std::int64_t EIGHT_HOURS = 8 * HOUR;
constexpr std::int64_t DAY = 24 * HOUR;
const std::filesystem::path RECORDED =
    std::filesystem::path(TESTS_SOURCE_DIR) / "mock_exchange" / "recorded";

/// Funding times first + i * step for i from `from` down to `to`, newest first.
std::vector<std::int64_t> times_down(std::int64_t first, std::int64_t step, int from, int to) {
  // Both ends are included: 249 down to 50 gives 200 times, and `from` below `to` gives none. The
  // index is multiplied by a 64-bit step, which 1999 * HOUR = 7'196'400'000 needs.
  std::vector<std::int64_t> times;
  // The index is signed, so a countdown to 0 ends at -1 instead of wrapping round.
  for (int i = from; i >= to; --i)
    times.push_back(first + i * step);
  return times;
}

/// The funding times of a page's rows, numbers written as strings.
std::vector<std::int64_t> row_times(const nlohmann::ordered_json &rows, const char *member) {
  std::vector<std::int64_t> times;
  for (const auto &row : rows)
    times.push_back(std::stoll(row.at(member).get<std::string>()));
  return times;
}

/// A history request and the funding times its page holds, newest first.
struct page_request {
  std::string target;
  std::vector<std::int64_t> times;
};

/// Where a venue's history page says it succeeded and holds its rows.
struct page_shape {
  const char *code_member;
  nlohmann::ordered_json success;
  const char *rows_pointer;
  const char *time_member;
};

const page_shape OKX_PAGE{"code", "0", "/data", "fundingTime"};
const page_shape BITGET_PAGE{"code", "00000", "/data", "fundingTime"};
const page_shape BYBIT_PAGE{"retCode", 0, "/result/list", "fundingRateTimestamp"};

/// Gets every request's target at once and checks that each is answered
/// with HTTP 200 and a successful page of its times; `pages` gets the pages'
/// rows, members in the order sent. Run it under ASSERT_NO_FATAL_FAILURE: a
/// page that is no success stops the test.
void get_pages(const mock_exchange &mock, const std::vector<page_request> &requests,
               const page_shape &shape, std::vector<nlohmann::ordered_json> &pages) {
  std::vector<std::string> targets;
  for (const auto &request : requests)
    targets.push_back(request.target);
  const auto answers = mock.get_each(targets);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, 200) << requests[i].target;
    const auto page = nlohmann::ordered_json::parse(answers[i].body);
    ASSERT_EQ(page.at(shape.code_member), shape.success) << requests[i].target;
    const auto &rows = page.at(nlohmann::ordered_json::json_pointer(shape.rows_pointer));
    EXPECT_EQ(row_times(rows, shape.time_member), requests[i].times) << requests[i].target;
    pages.push_back(rows);
  }
}

/// The members of `row` in the order sent, each checked to be a string.
std::vector<std::string> string_members(const nlohmann::ordered_json &row) {
  std::vector<std::string> members;
  for (const auto &[member, value] : row.items()) {
    members.push_back(member);
    EXPECT_TRUE(value.is_string()) << member;
  }
  return members;
}

/// Checks that `answer` is HTTP `status` with the recorded answer `file`,
/// served as it is.
void expect_recorded(const raw_answer &answer, long status, const std::string &file) {
  EXPECT_EQ(answer.status, status) << file;
  EXPECT_EQ(answer.body, read_file(RECORDED / file));
}

json bybit_page(const raw_answer &answer) {
  // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value. Bybit's
  // refusals also come with status 200, so callers must look at retCode themselves.
  EXPECT_EQ(answer.status, 200) << answer.body;
  return json::parse(answer.body);
}

// Every venue of the tool's table has its personality in the mock, and no
// personality names a venue the table lacks.
TEST(VenueMock, EveryVenueOfTheTableHasItsPersonality) {
  const mock_exchange mock(json::object());
  std::set<std::string> served;
  for (const auto &[api, venue] : mock.apis())
    served.insert(venue);
  const auto names = venue_names();
  EXPECT_EQ(served, std::set<std::string>(names.begin(), names.end()));
}

// A request goes to the personality of the longest prefix claimed for its
// method: a path under a venue's prefix gets that venue's 404, any other GET
// Binance's and any other POST Hyperliquid's.
TEST(VenueMock, RequestsGoToThePersonalityThatClaimsThem) {
  const mock_exchange mock(json::object());
  const auto gets = mock.get_each({"/api/v5/public/nowhere", "/v5/market/nowhere", "/nowhere"});
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0].status, 404);
  EXPECT_EQ(gets[0].body, "Not Found");
  EXPECT_EQ(gets[1].status, 404);
  EXPECT_EQ(gets[1].body, "Not Found");
  EXPECT_EQ(gets[2].status, 404);
  EXPECT_EQ(gets[2].body, R"({"code":-5000,"msg":"Path /nowhere, Method GET is invalid"})");
  const auto posts = mock.post_each("/nowhere", {R"({"type":"meta"})"});
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].status, 404);
  EXPECT_EQ(posts[0].body, "Not Found");
}

// Walks three instruments as pages of two, one and none, then sends two cursors that must be
// refused. The request log is checked at the end by position, so adding or moving a request shifts
// those indexes.
TEST(VenueMock, BybitListPagesByCursorThatMustComeBackAsGiven) {
  auto config = with_venues(json{{"nowMs", NOW_MS}}, {}, {},
                            {bybit_perpetual("BTCUSDT", NOW_MS - DAY, 3),
                             bybit_perpetual("ETHUSDT", NOW_MS - DAY, 3),
                             bybit_futures("BTCUSDT-26DEC26", "LinearFutures")});
  // Three instruments at two a page make a full page and a short one.
  config["bybit"]["pageSize"] = 2;
  const mock_exchange mock(config);
  // The cursor as it stands in the JSON, already percent-encoded: %3D is "=" and %26 is "&". It
  // names the first and last symbol of its page, so a page of one symbol names it twice.
  const std::string first_cursor = "first%3DBTCUSDT%26last%3DETHUSDT";
  const std::string last_cursor = "first%3DBTCUSDT-26DEC26%26last%3DBTCUSDT-26DEC26";

  const auto first = bybit_page(mock.get_each({bybit_instruments_target("linear")}).at(0));
  const auto &result = first.at("result");
  // ASSERT, so that a short list ends the test here rather than throwing at the second element
  // below.
  ASSERT_EQ(result.at("list").size(), 2u);
  EXPECT_EQ(result.at("list").at(1).at("symbol"), "ETHUSDT");
  EXPECT_EQ(result.at("list").at(1).at("contractType"), "LinearPerpetual");
  EXPECT_EQ(result.at("nextPageCursor"), first_cursor);

  // The client's way: the cursor decoded once, then encoded by the HTTP client.
  const auto url = "https://" + mock.host() + "/v5/market/instruments-info";
  // Takes the cursor in plain form, since the HTTP client encodes query values. The pool lives
  // inside the callback, so no connection is carried from one call to the next.
  const auto get = [&](const std::string &cursor) {
    return json::parse(
        mock_exchange::call_trusting_mock([&] {
          http::connection_pool connections;
          return http::get(connections, url,
                           {{"category", "linear"}, {"limit", "1000"}, {"cursor", cursor}}, {})
              .body;
        }).value);
  };
  // The decoded form of first_cursor. Encoded once by the client, it reaches the mock as exactly
  // the text the first page gave.
  const auto second = get("first=BTCUSDT&last=ETHUSDT");
  ASSERT_EQ(second.at("retCode"), 0) << second;
  ASSERT_EQ(second.at("result").at("list").size(), 1u);
  EXPECT_EQ(second.at("result").at("list").at(0).at("contractType"), "LinearFutures");
  // A dated future has a delivery time; "0" would mark a contract without one.
  EXPECT_NE(second.at("result").at("list").at(0).at("deliveryTime"), "0");
  // The last page may carry a cursor: an empty page with an empty one follows.
  EXPECT_EQ(second.at("result").at("nextPageCursor"), last_cursor);
  const auto third =
      bybit_page(mock.get_each({bybit_instruments_target("linear", last_cursor)})[0]);
  EXPECT_EQ(third.at("result").at("list"), json::array());
  EXPECT_EQ(third.at("result").at("nextPageCursor"), "");

  // Sent undecoded (so encoded twice), or a cursor never given: refused.
  for (const auto &refused : {get(first_cursor), get("first=ETHUSDT&last=ETHUSDT")}) {
    // The first cursor was encoded already, so the client turns its %3D into %253D and the mock,
    // decoding once, still sees %3D. The second has the right form but names a page that was never
    // served.
    EXPECT_EQ(refused.at("retCode"), 10001) << refused;
    EXPECT_EQ(refused.at("result"), json::object());
  }

  // Refused requests are logged too: first page, second page, empty page, then the two refusals.
  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 5u);
  // The target is the raw text sent, while query() holds decoded values. One decoding yields the
  // plain cursor for request 1, but for request 3 only the still encoded first_cursor, which shows
  // the double encoding.
  EXPECT_EQ(requests[1].target, bybit_instruments_target("linear", first_cursor));
  EXPECT_EQ(requests[1].path(), "/v5/market/instruments-info");
  EXPECT_EQ(requests[1].query().at("cursor"), "first=BTCUSDT&last=ETHUSDT");
  EXPECT_EQ(requests[3].query().at("cursor"), first_cursor);
}

TEST(VenueMock, BybitHistoryIsNewestFirstUpToEndTimeCappedAt200) {
  const std::int64_t first = NOW_MS - 300 * EIGHT_HOURS;
  const json recorded_rows = {{"symbol", "BTCUSDT"},
                              {"rows", {"bybit_funding_history_linear_BTCUSDT_2026-11-02.json"}}};
  const mock_exchange mock(
      with_venues(json{{"nowMs", NOW_MS}}, {}, {bybit_perpetual("BTCUSD", first, 250)},
                  {recorded_rows, bybit_futures("BTCUSDT-26DEC26", "LinearFutures")}));
  const auto t = [&](int i) { return std::to_string(first + i * EIGHT_HOURS); };
  const std::string inverse = "/v5/market/funding/history?category=inverse&symbol=BTCUSD";
  const std::vector<page_request> cases = {
      {inverse + "&limit=500", times_down(first, EIGHT_HOURS, 249, 50)},
      {inverse + "&endTime=" + t(10) + "&limit=3", times_down(first, EIGHT_HOURS, 10, 8)},
      {inverse + "&endTime=" + std::to_string(first + 10 * EIGHT_HOURS - 1) + "&limit=3",
       times_down(first, EIGHT_HOURS, 9, 7)},
      {inverse + "&startTime=" + t(5) + "&endTime=" + t(9) + "&limit=200",
       times_down(first, EIGHT_HOURS, 9, 5)},
      {"/v5/market/funding/history?category=linear&symbol=BTCUSDT-26DEC26&endTime=" + t(9), {}},
  };
  std::vector<nlohmann::ordered_json> pages;
  ASSERT_NO_FATAL_FAILURE(get_pages(mock, cases, BYBIT_PAGE, pages));
  const auto history = mock.history("bybit").at("BTCUSD");
  for (const auto &rows : pages) {
    for (const auto &row : rows) {
      const auto index =
          (std::stoll(row.at("fundingRateTimestamp").get<std::string>()) - first) / EIGHT_HOURS;
      EXPECT_EQ(row.at("fundingRate"), history.at(static_cast<std::size_t>(index)).funding_rate);
    }
  }

  // Only a start time: an error answer. An unknown symbol, and the recorded
  // request: as recorded.
  const auto other =
      mock.get_each({inverse + "&startTime=" + t(5),
                     "/v5/market/funding/history?category=inverse&symbol=BTCUSDT&endTime=" + t(9),
                     "/v5/market/funding/history?category=linear&symbol=BTCUSDT&limit=3"});
  EXPECT_EQ(other[0].status, 200);
  EXPECT_EQ(json::parse(other[0].body).at("retCode"), 10001);
  expect_recorded(other[1], 200, "bybit_error_10001_symbol_invalid_2026-09-25.json");
  EXPECT_EQ(other[2].body,
            read_file(RECORDED / "bybit_funding_history_linear_BTCUSDT_2026-11-02.json"));
}

// Without a symbol, USD-M answers every contract's rows, ascending by time and
// those of one instant by symbol: the first `limit` from a start time, else
// the latest up to the end. COIN-M requires a symbol.
TEST(VenueMock, BinanceUsdMAnswersEverySymbolWithoutOne) {
  const std::int64_t first = NOW_MS - 10 * EIGHT_HOURS;
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", first, 5)},
                  {perpetual("ETHUSDT", first, 5, {7}), perpetual("BTCUSDT", first, 5),
                   delivery("BTCUSDT_250328")}));
  const auto t = [&](int i) { return std::to_string(first + i * EIGHT_HOURS); };
  const auto answers =
      mock.get_each({"/fapi/v1/fundingRate?endTime=" + t(3) + "&limit=1000&startTime=" + t(1),
                     "/fapi/v1/fundingRate?limit=3&startTime=" + t(1),
                     "/fapi/v1/fundingRate?endTime=" + t(3) + "&limit=3",
                     "/dapi/v1/fundingRate?startTime=" + t(1)});
  const auto rows = [](const raw_answer &answer) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<std::pair<std::string, std::int64_t>> read;
    for (const auto &row : json::parse(answer.body))
      read.emplace_back(row.at("symbol"), row.at("fundingTime"));
    return read;
  };
  const auto at = [&](int i) { return first + i * EIGHT_HOURS; };
  using rows_read = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(rows(answers[0]), (rows_read{{"BTCUSDT", at(1)},
                                         {"ETHUSDT", at(1) + 7},
                                         {"BTCUSDT", at(2)},
                                         {"ETHUSDT", at(2) + 7},
                                         {"BTCUSDT", at(3)}}));
  EXPECT_EQ(rows(answers[1]),
            (rows_read{{"BTCUSDT", at(1)}, {"ETHUSDT", at(1) + 7}, {"BTCUSDT", at(2)}}));
  EXPECT_EQ(rows(answers[2]),
            (rows_read{{"BTCUSDT", at(2)}, {"ETHUSDT", at(2) + 7}, {"BTCUSDT", at(3)}}));
  EXPECT_EQ(answers[3].status, 400);
  EXPECT_EQ(json::parse(answers[3].body).at("code"), -1102);
}

TEST(VenueMock, OkxHistoryIsOlderThanAfterNewestFirstWithinThreeMonths) {
  // Eight-hourly for the last 100 days; hourly, 2000 rows, within the depth.
  const std::int64_t first = NOW_MS - 100 * DAY;
  auto hourly = okx_swap("ETH-USDT-SWAP", NOW_MS - 2000 * HOUR, 2000);
  hourly["intervalHours"] = 1;
  auto inverse = okx_swap("BTC-USD-SWAP", NOW_MS - DAY, 3);
  inverse["state"] = "suspend";
  auto config = with_venues(json{{"nowMs", NOW_MS}},
                            {okx_swap("BTC-USDT-SWAP", first, 300), hourly, inverse}, {}, {});
  config["okx"]["rateLimit"] = {{"requests", 100}, {"seconds", 2}};
  const mock_exchange mock(config);

  const auto list = json::parse(mock.get_each({okx_instruments_target()}).at(0).body);
  ASSERT_EQ(list.at("data").size(), 3u);
  EXPECT_EQ(list.at("data").at(1).at("ctType"), "linear");
  EXPECT_EQ(list.at("data").at(2).at("ctType"), "inverse");
  EXPECT_EQ(list.at("data").at(2).at("state"), "suspend");

  const auto t = [&](int i) { return first + i * EIGHT_HOURS; };
  const std::string btc = "/api/v5/public/funding-rate-history?instId=BTC-USDT-SWAP";
  // Index 30 is the oldest row within 90 days of the present.
  const std::vector<page_request> cases = {
      {btc + "&limit=3", times_down(first, EIGHT_HOURS, 299, 297)},
      {btc + "&limit=3&after=" + std::to_string(t(100)), times_down(first, EIGHT_HOURS, 99, 97)},
      {btc + "&limit=3&after=" + std::to_string(t(100) + 1),
       times_down(first, EIGHT_HOURS, 100, 98)},
      {btc + "&limit=400&after=" + std::to_string(t(32)), times_down(first, EIGHT_HOURS, 31, 30)},
      {btc + "&limit=400&after=" + std::to_string(t(30)), {}},
      {btc + "&limit=400", times_down(first, EIGHT_HOURS, 299, 30)},
      {"/api/v5/public/funding-rate-history?instId=ETH-USDT-SWAP&limit=500",
       times_down(NOW_MS - 2000 * HOUR, HOUR, 1999, 1600)},
  };
  std::vector<nlohmann::ordered_json> pages;
  ASSERT_NO_FATAL_FAILURE(get_pages(mock, cases, OKX_PAGE, pages));
  const auto history = mock.history("okx").at("BTC-USDT-SWAP");

  // Members in alphabetical order, each a string; the rate paid differs
  // from the rate predicted, and the history holds the one paid.
  const auto row = pages.at(0).at(0);
  EXPECT_EQ(string_members(row),
            (std::vector<std::string>{"formulaType", "fundingRate", "fundingTime", "instId",
                                      "instType", "method", "realizedRate"}));
  EXPECT_NE(row.at("realizedRate"), row.at("fundingRate"));
  EXPECT_EQ(row.at("realizedRate"), history.at(299).funding_rate);

  const auto unknown =
      mock.get_each({"/api/v5/public/funding-rate-history?instId=BTC-USDT-PERP&limit=400"})[0];
  expect_recorded(unknown, 200, "okx_error_51001_unknown_instId_2026-09-26.json");
}

/// The `t` of each row of a Gate page, in milliseconds.
std::vector<std::int64_t> gate_times(const raw_answer &answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  std::vector<std::int64_t> times;
  for (const auto &row : json::parse(answer.body))
    times.push_back(row.at("t").get<std::int64_t>() * 1000);
  return times;
}

TEST(VenueMock, GateListsByOffsetAndAnswersInSecondsWithin180Days) {
  // Eight-hourly for 200 days, then hourly from 10 days back; a delisted
  // contract; 150 contracts in all, so that a list without a limit is cut.
  const std::int64_t first = NOW_MS / EIGHT_HOURS * EIGHT_HOURS - 200 * DAY;
  const std::int64_t change = first + 190 * DAY;
  auto changed = gate_contract("BTC_USDT", first, 600 + 240);
  changed["intervalChanges"] = {{change, 1}};
  auto delisted = gate_contract("ETH_USDT", first, 3);
  delisted["status"] = "delisted";
  std::vector<json> usdt{changed, delisted};
  for (int each = 0; each < 148; ++each)
    usdt.push_back(gate_contract("C" + std::to_string(100 + each) + "_USDT", first, 1));
  const mock_exchange mock(
      with_gate(json{{"nowMs", NOW_MS}}, usdt, {gate_contract("BTC_USD", NOW_MS - DAY, 3)}));
  const std::string prefix = "/api/v4/futures/usdt/";

  const auto lists =
      mock.get_each({gate_contracts_target("usdt"), gate_contracts_target("usdt", 1000),
                     prefix + "contracts", prefix + "contracts?limit=2&offset=1"});
  const auto list = json::parse(lists[0].body);
  ASSERT_EQ(list.size(), 150u);
  EXPECT_EQ(list.at(0).at("name"), "BTC_USDT");
  EXPECT_EQ(list.at(0).at("funding_interval"), 3600);
  EXPECT_EQ(list.at(1).at("status"), "delisted");
  EXPECT_EQ(list.at(2).at("status"), "trading");
  EXPECT_EQ(list.at(2).at("funding_interval"), 28800);
  EXPECT_EQ(lists[1].body, "[]");
  EXPECT_EQ(json::parse(lists[2].body).size(), 100u);
  const auto window = json::parse(lists[3].body);
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window.at(0).at("name"), "ETH_USDT");

  const auto seconds = [](std::int64_t ms) { return std::to_string(ms / 1000); };
  const auto history = prefix + "funding_rate?contract=BTC_USDT";
  // The newest `limit` rows of the range, both bounds included, newest first;
  // without `from`, the 30 days before `to`.
  const auto answers = mock.get_each({
      history + "&from=" + seconds(change - 2 * EIGHT_HOURS) + "&limit=1000&to=" + seconds(change),
      history + "&from=" + seconds(change - 2 * EIGHT_HOURS) +
          "&limit=2&to=" + seconds(change + 2 * HOUR),
      history + "&limit=1000&to=" + seconds(change),
      history + "&from=" + seconds(NOW_MS - 179 * DAY) + "&limit=1000&to=" + seconds(change),
      history + "&from=" + seconds(NOW_MS - 181 * DAY) + "&limit=1000",
      prefix + "funding_rate?contract=NOTACOIN_USDT&limit=1000",
      history + "&limit=1001",
  });
  EXPECT_EQ(gate_times(answers[0]), times_down(change - 2 * EIGHT_HOURS, EIGHT_HOURS, 2, 0));
  EXPECT_EQ(gate_times(answers[1]), times_down(change, HOUR, 2, 1));
  EXPECT_EQ(gate_times(answers[2]), times_down(first, EIGHT_HOURS, 570, 480));
  // From 179 days back: the oldest row is the first from there.
  const auto from_depth = gate_times(answers[3]).back();
  EXPECT_GE(from_depth, (NOW_MS - 179 * DAY) / 1000 * 1000);
  EXPECT_LT(from_depth - EIGHT_HOURS, (NOW_MS - 179 * DAY) / 1000 * 1000);
  expect_recorded(answers[4], 400,
                  "gate_error_INVALID_PARAM_VALUE_from_beyond_180_days_unverified.json");
  expect_recorded(answers[5], 400, "gate_error_400_CONTRACT_NOT_FOUND_unverified.json");
  EXPECT_EQ(answers[6].status, 400);
  EXPECT_EQ(json::parse(answers[6].body).at("label"), "INVALID_PARAM_VALUE");

  // Rows as recorded: `r` a string first, `t` whole seconds; the history
  // in milliseconds.
  const auto row = nlohmann::ordered_json::parse(answers[0].body).at(0);
  EXPECT_EQ(row.begin().key(), "r");
  EXPECT_TRUE(row.at("r").is_string());
  EXPECT_TRUE(row.at("t").is_number_unsigned());
  const auto stored = mock.history("gate").at("BTC_USDT");
  EXPECT_EQ(stored.size(), 840u);
  EXPECT_EQ(stored.at(570).funding_time, change);
  EXPECT_EQ(stored.at(570).funding_rate, row.at("r"));
}

// Bitget: page numbers from the newest row back, at most 100 rows, 90 days
// kept and empty pages past them; a recorded list and history served as
// recorded; its errors with HTTP 400.
TEST(VenueMock, BitgetHistoryIsByPageNumberNewestFirstWithinNinetyDays) {
  // The present of the recorded answers.
  constexpr std::int64_t RECORDED_NOW_MS = 1'790'358'274'804;
  const std::int64_t first = RECORDED_NOW_MS - 100 * DAY;
  auto off = bitget_perpetual("ETHUSDT", first, 3);
  off["symbolStatus"] = "off";
  auto delivery = bitget_perpetual("BTCUSDZ26", first, 0);
  delivery["symbolType"] = "delivery";
  auto config =
      with_bitget(json{{"nowMs", RECORDED_NOW_MS}},
                  {{{"symbol", "BTCUSDT"},
                    {"rows", {"bitget_history_fund_rate_BTCUSDT_2026-09-25_unverified.json"}}},
                   bitget_perpetual("SOLUSDT", first, 300),
                   off},
                  {bitget_perpetual("BTCUSD", first, 3), delivery}, {});
  config["bitget"]["USDT-FUTURES"]["recorded"] =
      "bitget_contracts_usdt-futures_BTCUSDT_2026-09-25_unverified.json";
  const mock_exchange mock(config);

  const auto lists = mock.get_each({bitget_contracts_target("USDT-FUTURES"),
                                    bitget_contracts_target("COIN-FUTURES"),
                                    bitget_contracts_target("USDC-FUTURES")});
  const auto usdt = nlohmann::ordered_json::parse(lists[0].body).at("data");
  ASSERT_EQ(usdt.size(), 3u);
  EXPECT_EQ(
      usdt[0].dump(),
      nlohmann::ordered_json::parse(
          read_file(RECORDED / "bitget_contracts_usdt-futures_BTCUSDT_2026-09-25_unverified.json"))
          .at("data")
          .at(0)
          .dump());
  EXPECT_EQ(usdt[2].at("symbolStatus"), "off");
  EXPECT_NE(usdt[2].at("offTime"), "-1");
  const auto coin = json::parse(lists[1].body).at("data");
  ASSERT_EQ(coin.size(), 2u);
  EXPECT_EQ(coin[1].at("symbolType"), "delivery");
  EXPECT_EQ(coin[0].at("supportMarginCoins"), json::array({"BTC"}));
  EXPECT_TRUE(json::parse(lists[2].body).at("data").empty());

  const std::string sol =
      "/api/v2/mix/market/history-fund-rate?productType=USDT-FUTURES&symbol=SOLUSDT";
  // Index 30 is the oldest row within 90 days of the present.
  const std::vector<page_request> cases = {
      {sol, times_down(first, EIGHT_HOURS, 299, 280)},
      {sol + "&pageSize=100&pageNo=1", times_down(first, EIGHT_HOURS, 299, 200)},
      {sol + "&pageSize=100&pageNo=3", times_down(first, EIGHT_HOURS, 99, 30)},
      {sol + "&pageSize=100&pageNo=4", {}},
      {sol + "&pageSize=100&pageNo=50", {}},
      {sol + "&pageSize=500&pageNo=2", times_down(first, EIGHT_HOURS, 199, 100)},
      {sol + "&pageSize=7&pageNo=2", times_down(first, EIGHT_HOURS, 292, 286)},
  };
  std::vector<nlohmann::ordered_json> pages;
  ASSERT_NO_FATAL_FAILURE(get_pages(mock, cases, BITGET_PAGE, pages));
  EXPECT_EQ(string_members(pages.at(0).at(0)),
            (std::vector<std::string>{"symbol", "fundingRate", "fundingTime"}));

  const auto others =
      mock.get_each({bitget_funding_target("USDT-FUTURES", "BTCUSDT", 1),
                     bitget_funding_target("COIN-FUTURES", "BTCUSDT", 1),
                     "/api/v2/mix/market/history-fund-rate?symbol=BTCUSDT&pageSize=100&pageNo=1"});
  expect_recorded(others[0], 200, "bitget_history_fund_rate_BTCUSDT_2026-09-25_unverified.json");
  expect_recorded(others[1], 400, "bitget_error_400_40034_unknown_symbol_unverified.json");
  EXPECT_EQ(others[2].status, 400);
  EXPECT_EQ(json::parse(others[2].body).at("code"), "40019");
}

TEST(VenueMock, BurstsOverTheAddressLimitsAreAnsweredAsTheVenuesAnswer) {
  // OKX: ten history requests in a window per instrument, then 429. A
  // minute's window, not OKX's two seconds: on a loaded machine the burst
  // need not be fast.
  {
    auto config = with_venues(
        json::object(),
        {okx_swap("BTC-USDT-SWAP", NOW_MS - DAY, 3), okx_swap("ETH-USDT-SWAP", NOW_MS - DAY, 3)},
        {}, {});
    config["okx"]["rateLimit"] = {{"requests", 10}, {"seconds", 60}};
    const mock_exchange mock(config);
    std::vector<std::string> burst(11, okx_funding_target("BTC-USDT-SWAP", NOW_MS));
    burst.push_back(okx_funding_target("ETH-USDT-SWAP", NOW_MS));
    const auto answers = mock.get_each(burst);
    for (std::size_t i = 0; i < 10; ++i)
      EXPECT_EQ(answers[i].status, 200) << i;
    expect_recorded(answers[10], 429, "okx_error_50011_HTTP429.json");
    EXPECT_EQ(answers[11].status, 200); // another instrument
  }
  // Bybit: the request past the window's count is refused with 403, not
  // JSON, and the address stays banned. Twenty in a minute, not Bybit's 600
  // in five seconds: the same answer for a twentieth of the requests, and a
  // burst that need not be fast.
  {
    auto config =
        with_venues(json::object(), {}, {}, {bybit_perpetual("BTCUSDT", NOW_MS - DAY, 3)});
    config["bybit"]["rateLimit"] = {{"requests", 20}, {"seconds", 60}};
    const mock_exchange mock(config);
    std::vector<std::string> burst(21, bybit_funding_target("linear", "BTCUSDT", NOW_MS));
    burst.push_back(bybit_instruments_target("inverse"));
    const auto answers = mock.get_each(burst);
    for (std::size_t i = 0; i < 20; ++i)
      ASSERT_EQ(answers[i].status, 200) << i;
    for (std::size_t i = 20; i < 22; ++i) {
      EXPECT_EQ(answers[i].status, 403) << i;
      EXPECT_EQ(answers[i].body, "access too frequent");
    }
  }
  // Gate: past the window's count on one endpoint, 429 with its label; the
  // other endpoint counts apart. Twenty in a minute, not Gate's 200 in ten
  // seconds.
  {
    auto config =
        with_gate(json{{"nowMs", NOW_MS}}, {gate_contract("BTC_USDT", NOW_MS - DAY, 3)}, {});
    config["gate"]["rateLimit"] = {{"requests", 20}, {"seconds", 60}};
    const mock_exchange mock(config);
    std::vector<std::string> burst(21,
                                   gate_funding_target("usdt", "BTC_USDT", NOW_MS - DAY, NOW_MS));
    burst.push_back(gate_contracts_target("usdt"));
    const auto answers = mock.get_each(burst);
    for (std::size_t i = 0; i < 20; ++i)
      ASSERT_EQ(answers[i].status, 200) << i << answers[i].body;
    EXPECT_EQ(answers[20].status, 429);
    EXPECT_EQ(json::parse(answers[20].body).at("label"), "TOO_MANY_REQUESTS");
    EXPECT_EQ(answers[21].status, 200);
  }
  // Bitget: each endpoint counts its own requests from an address, past its
  // count HTTP 429. Five in a minute, not Bitget's 20 a second.
  {
    auto config =
        with_bitget(json::object(), {bitget_perpetual("BTCUSDT", NOW_MS - DAY, 3)}, {}, {});
    config["bitget"]["rateLimit"] = {{"requests", 5}, {"seconds", 60}};
    const mock_exchange mock(config);
    std::vector<std::string> burst(6, bitget_funding_target("USDT-FUTURES", "BTCUSDT", 1));
    burst.push_back(bitget_contracts_target("USDT-FUTURES"));
    const auto answers = mock.get_each(burst);
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(answers[i].status, 200) << i;
    EXPECT_EQ(answers[5].status, 429);
    EXPECT_EQ(answers[5].body, R"({"code":"429","msg":"Too Many Requests"})");
    EXPECT_EQ(answers[6].status, 200); // the other endpoint
  }
  // A ban of a given length outlasts a free window, then ends. Its four
  // seconds leave room for a slow machine between the refusal and the check.
  {
    auto config = with_venues(json::object(), {}, {}, {});
    config["bybit"]["rateLimit"] = {{"requests", 2}, {"seconds", 1}, {"banSeconds", 4}};
    const mock_exchange mock(config);
    const auto list = bybit_instruments_target("linear");
    const auto status = [&] { return mock.get_each({list})[0].status; };
    const auto burst = mock.get_each({list, list, list});
    const auto banned_at_the_latest = std::chrono::steady_clock::now();
    EXPECT_EQ(burst[1].status, 200);
    EXPECT_EQ(burst[2].status, 403);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(status(), 403);
    std::this_thread::sleep_until(banned_at_the_latest + std::chrono::milliseconds(4500));
    EXPECT_EQ(status(), 200);
  }
}

// The rules are checked by one ordered run of requests. Rules with a page number depend on how
// many matching requests came before, so the order of the cases is part of the test.
TEST(VenueMock, FaultRulesApplyToOkxAndBybit) {
  const std::int64_t first = NOW_MS - 10 * EIGHT_HOURS;
  auto config =
      with_venues(json{{"nowMs", NOW_MS}},
                  {okx_swap("BTC-USDT-SWAP", first, 10), okx_swap("ETH-USDT-SWAP", first, 10)},
                  {bybit_perpetual("BTCUSD", first, 10)},
                  {bybit_perpetual("BTCUSDT", first, 10), bybit_perpetual("ETHUSDT", first, 10)});
  // The members of a rule narrow the requests it applies to. The BTCUSDT rule leaves the first
  // request alone and hits the second; the last rule names the inverse category, so the linear
  // list must come through whole.
  config["faults"] = {
      {{"kind", "html_error"}, {"api", "okx"}, {"symbol", "BTC-USDT-SWAP"}},
      {{"kind", "stuck"}, {"api", "okx"}, {"symbol", "ETH-USDT-SWAP"}},
      {{"kind", "truncated"}, {"api", "okx"}, {"endpoint", "instruments"}, {"bytes", 10}},
      {{"kind", "too_many_requests"}, {"api", "bybit"}, {"symbol", "BTCUSDT"}, {"page", 2}},
      {{"kind", "bad_element"},
       {"api", "bybit"},
       {"symbol", "ETHUSDT"},
       {"index", 0},
       {"member", "fundingRate"},
       {"remove", true}},
      {{"kind", "cut_body"},
       {"api", "bybit"},
       {"category", "inverse"},
       {"endpoint", "instruments-info"}},
  };
  const mock_exchange mock(config);
  // Index 9 is the newest row, and a string because OKX sends times as strings. The stuck answer
  // must start with it, though rows before index 3 were asked for.
  const auto eth_latest = std::to_string(first + 9 * EIGHT_HOURS);
  const struct {
    std::string target;
    // 0 stands for an answer that was cut off before it was complete. The truncated body differs:
    // its ten bytes arrive as a complete answer with status 200.
    long status;
    std::function<bool(const std::string &)> body_ok;
  } cases[] = {
      {okx_funding_target("BTC-USDT-SWAP", NOW_MS), 502,
       [](const std::string &body) { return body.find("502 Bad Gateway") != std::string::npos; }},
      // The newest rows, though older ones were asked for.
      {okx_funding_target("ETH-USDT-SWAP", first + 3 * EIGHT_HOURS), 200,
       [&](const std::string &body) {
         return json::parse(body).at("data").at(0).at("fundingTime") == eth_latest;
       }},
      {okx_instruments_target(), 200,
       [](const std::string &body) { return body == R"({"code":"0)"; }},
      {bybit_funding_target("linear", "BTCUSDT", NOW_MS), 200,
       [](const std::string &body) { return json::parse(body).at("retCode") == 0; }},
      {bybit_funding_target("linear", "BTCUSDT", NOW_MS), 403,
       [](const std::string &body) { return body == "access too frequent"; }},
      {bybit_funding_target("linear", "ETHUSDT", NOW_MS), 200,
       [](const std::string &body) {
         // Only the row at the rule's index loses the member; the next one shows that the rest of
         // the page is untouched.
         const auto rows = json::parse(body).at("result").at("list");
         return !rows.at(0).contains("fundingRate") && rows.at(1).contains("fundingRate");
       }},
      {bybit_instruments_target("inverse"), 0,
       [](const std::string &body) { return !body.empty() && !json::accept(body); }},
      {bybit_instruments_target("linear"), 200,
       [](const std::string &body) { return json::accept(body); }},
  };
  std::vector<std::string> targets;
  for (const auto &c : cases)
    targets.push_back(c.target);
  const auto answers = mock.get_each(targets);
  // Checked first, because the loop uses the answer's index to look up its case.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].target;
    EXPECT_TRUE(cases[i].body_ok(answers[i].body)) << cases[i].target << "\n" << answers[i].body;
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
