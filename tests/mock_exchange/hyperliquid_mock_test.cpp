// The mock's Hyperliquid, asked directly: POST /info with a JSON body, the
// universe, funding pages anchored at startTime, the 8-hourly history that
// turned hourly, the venue's error answers, its weight limit and fault rules.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/mock_exchange.hpp"
#include "support/recorded.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

using nlohmann::ordered_json;

// Where the venue takes every request.
constexpr const char *INFO = "/info";

constexpr std::int64_t HOUR = 3'600'000;
constexpr std::int64_t FIRST_SETTLEMENT = 1'683'849'600'000;   // 2023-05-12 00:00 UTC
constexpr std::int64_t HOURLY_FROM = 1'686'182'400'000;        // 2023-06-08 00:00 UTC
constexpr std::int64_t LATE_SETTLEMENT = 1'684'828'800'000;    // 2023-05-23 08:00 UTC
constexpr std::int64_t LATE_ROW = 1'684'830'233'040;           // 08:23:53.040, as recorded
constexpr std::int64_t MISSING_SETTLEMENT = 1'688'328'000'000; // 2023-07-02 20:00 UTC
constexpr std::int64_t NAN_SETTLEMENT = 1'687'000'000'000 / HOUR * HOUR;
// The time of the last recorded row of 2023-07-17.
constexpr std::int64_t NOW_MS = 1'689'627'600'065;
const std::string META = "hyperliquid_meta_2023-07-17.json";
const std::string RECORDED_PAGE = "hyperliquid_fundingHistory_BTC_2023-07-17_endTime_34rows.json";

/// BTC's history as the venue had it in 2023, with ten rows past the present.
json btc_of_2023() {
  auto coin = hyperliquid_coin("BTC", FIRST_SETTLEMENT, 1048, {48, 388, 5457});
  coin["intervalHours"] = 8;
  coin["intervalChanges"] = {{HOURLY_FROM, 1}};
  coin["late"] = {{LATE_SETTLEMENT, LATE_ROW - LATE_SETTLEMENT}};
  coin["missing"] = {MISSING_SETTLEMENT};
  coin["nanPremium"] = {NAN_SETTLEMENT};
  return coin;
}

ordered_json page_of(const raw_answer &answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  return ordered_json::parse(answer.body);
}

std::vector<std::int64_t> times_of(const ordered_json &rows) {
  std::vector<std::int64_t> times;
  for (const auto &row : rows)
    times.push_back(row.at("time").get<std::int64_t>());
  return times;
}

/// The times the venue should answer: from `start` to `end` (the present
/// when absent), both inclusive, the first `cap` of them.
std::vector<std::int64_t> expected_times(const std::vector<mock_funding> &history,
                                         std::int64_t start, std::optional<std::int64_t> end,
                                         std::size_t cap) {
  std::vector<std::int64_t> times;
  for (const auto &row : history)
    if (row.funding_time >= start && row.funding_time <= end.value_or(NOW_MS) && times.size() < cap)
      times.push_back(row.funding_time);
  return times;
}

TEST(VenueMock, HyperliquidMetaListsTheUniverseAsRecordedOrConfigured) {
  // A recorded universe, served as recorded; a recorded coin has rows only
  // where an entry gives them, here the recorded page.
  {
    json btc = {{"name", "BTC"}, {"rows", {RECORDED_PAGE}}};
    auto config = with_hyperliquid(json::object(), {btc});
    config["hyperliquid"]["recorded"] = META;
    const mock_exchange mock(config);
    const std::vector<std::string> bodies = {
        hyperliquid_meta_body(), R"({"type":"meta","dex":"","coin":"ETH"})",
        hyperliquid_funding_body("BTC", 1'681'923'833'000, 1'684'811'870'000),
        hyperliquid_funding_body("ETH", 0)};
    const auto answers = mock.post_each(INFO, bodies);
    EXPECT_EQ(answers[0].body, recorded_answer(META));
    EXPECT_EQ(answers[1].body, recorded_answer(META)); // filters are ignored
    EXPECT_EQ(answers[2].body, recorded_answer(RECORDED_PAGE));
    EXPECT_EQ(answers[3].body, "[]");
    EXPECT_EQ(mock.posted_bodies(), bodies);
    for (const auto &request : mock.requests()) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, "/info");
    }
  }
  // Configured coins in asset-id order, shaped as the venue lists them now;
  // a delisted one stays listed and keeps its history.
  {
    auto delisted = hyperliquid_coin("MATIC", FIRST_SETTLEMENT, 5);
    delisted["isDelisted"] = true;
    delisted["szDecimals"] = 1;
    const mock_exchange mock(
        with_hyperliquid(json::object(), {hyperliquid_coin("BTC", FIRST_SETTLEMENT, 3), delisted,
                                          hyperliquid_coin("kPEPE", FIRST_SETTLEMENT, 3)}));
    const auto answers =
        mock.post_each(INFO, {hyperliquid_meta_body(), hyperliquid_funding_body("MATIC", 0)});
    const auto universe = page_of(answers[0]).at("universe");
    ASSERT_EQ(universe.size(), 3u);
    std::vector<std::string> names;
    for (const auto &element : universe)
      names.push_back(element.at("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"BTC", "MATIC", "kPEPE"}));
    std::vector<std::string> members;
    for (const auto &[member, value] : universe.at(1).items())
      members.push_back(member);
    EXPECT_EQ(members, (std::vector<std::string>{"szDecimals", "name", "maxLeverage",
                                                 "marginTableId", "isDelisted"}));
    EXPECT_EQ(universe.at(1).at("szDecimals"), 1);
    EXPECT_FALSE(universe.at(0).contains("isDelisted"));
    EXPECT_EQ(times_of(page_of(answers[1])).size(), 5u);
  }
}

TEST(VenueMock, HyperliquidHistoryPagesForwardFromStartTimeBothBoundsInclusive) {
  auto config = with_hyperliquid(json{{"nowMs", NOW_MS}}, {btc_of_2023()});
  const mock_exchange mock(config);
  const auto history = mock.history("hyperliquid").at("BTC");
  ASSERT_EQ(history.size(), 1048u);
  const auto t = [&](std::size_t i) { return history.at(i).funding_time; };

  // Eight-hourly, the late row in place of its settlement, hourly from the
  // settlement of 2023-06-08 00:00 on, no row for the missing hour.
  std::vector<std::int64_t> settlements;
  for (const auto &row : history)
    settlements.push_back(row.funding_time == LATE_ROW ? LATE_SETTLEMENT
                                                       : row.funding_time / HOUR * HOUR);
  EXPECT_EQ(settlements.front(), FIRST_SETTLEMENT);
  for (std::size_t i = 1; i < settlements.size(); ++i) {
    const auto step = settlements[i] - settlements[i - 1];
    const auto expected = settlements[i] <= HOURLY_FROM                 ? 8 * HOUR
                          : settlements[i] == MISSING_SETTLEMENT + HOUR ? 2 * HOUR
                                                                        : HOUR;
    ASSERT_EQ(step, expected) << i;
  }
  EXPECT_EQ(std::count(settlements.begin(), settlements.end(), LATE_SETTLEMENT), 1);
  EXPECT_EQ(std::count(settlements.begin(), settlements.end(), MISSING_SETTLEMENT), 0);

  const std::string null_end = R"({"type":"fundingHistory","coin":"BTC","startTime":)" +
                               std::to_string(t(600)) + R"(,"endTime":null})";
  const struct {
    std::string body;
    std::vector<std::int64_t> times;
  } cases[] = {
      // Capped at 500 from the first row; without an end, up to the present.
      {hyperliquid_funding_body("BTC", 0), expected_times(history, 0, std::nullopt, 500)},
      {hyperliquid_funding_body("BTC", t(10), t(20)), expected_times(history, t(10), t(20), 500)},
      {hyperliquid_funding_body("BTC", t(10) + 1, t(20) - 1),
       expected_times(history, t(11), t(19), 500)},
      {hyperliquid_funding_body("BTC", t(600)), expected_times(history, t(600), NOW_MS, 500)},
      {null_end, expected_times(history, t(600), NOW_MS, 500)},
      {hyperliquid_funding_body("BTC", LATE_SETTLEMENT - 8 * HOUR, LATE_SETTLEMENT + 8 * HOUR),
       {t(33), LATE_ROW}},
      {hyperliquid_funding_body("BTC", t(20), t(10)), {}},
      {hyperliquid_funding_body("BTC", t(1047) + 1), {}},
  };
  std::vector<std::string> bodies;
  for (const auto &c : cases)
    bodies.push_back(c.body);
  const auto answers = mock.post_each(INFO, bodies);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(times_of(page_of(answers[i])), cases[i].times) << cases[i].body;
  EXPECT_LT(cases[3].times.size(), 1048u - 600u); // rows past the present exist, unserved
  EXPECT_EQ(cases[0].times.size(), 500u);

  // Paged forward from the last time, the pages join into the history up to
  // the present; each row as recorded: members in order, rates as strings,
  // the premium never the rate (and once "NaN").
  std::vector<std::int64_t> joined;
  std::size_t nan_premiums = 0;
  for (std::int64_t start = 0;;) {
    const auto rows = page_of(mock.post_each(INFO, {hyperliquid_funding_body("BTC", start)})[0]);
    for (const auto &row : rows) {
      std::vector<std::string> members;
      for (const auto &[member, value] : row.items())
        members.push_back(member);
      ASSERT_EQ(members, (std::vector<std::string>{"coin", "fundingRate", "premium", "time"}));
      ASSERT_TRUE(row.at("time").is_number_integer());
      const auto &rate = history.at(joined.size()).funding_rate;
      ASSERT_EQ(row.at("fundingRate"), rate);
      ASSERT_NE(row.at("premium"), rate);
      nan_premiums += row.at("premium") == "NaN";
      joined.push_back(row.at("time").get<std::int64_t>());
    }
    if (rows.size() < 500) break;
    start = joined.back() + 1;
  }
  EXPECT_EQ(joined, expected_times(history, 0, NOW_MS, history.size()));
  EXPECT_EQ(nan_premiums, 1u);

  // Without a cap, as in 2023, one answer holds every row.
  config["hyperliquid"]["pageSize"] = nullptr;
  const mock_exchange uncapped(config);
  EXPECT_EQ(times_of(page_of(uncapped.post_each(INFO, {hyperliquid_funding_body("BTC", 0)})[0])),
            joined);
}

TEST(VenueMock, HyperliquidRefusesRequestsAsTheVenueDoes) {
  const std::string unprocessable = recorded_answer("hyperliquid_error_422_unknown_type.txt");
  const struct {
    std::string body;
    long status;
    std::string answer;
  } cases[] = {
      {"nope", 422, unprocessable},
      {"[]", 422, unprocessable},
      {"\xff{\n}", 422, unprocessable},
      {R"({"type":"metaAndAssetCtxs"})", 422, unprocessable},
      {R"({"type":"fundingHistory","startTime":0})", 422, unprocessable},
      {R"({"type":"fundingHistory","coin":"BTC"})", 422, unprocessable},
      {R"({"type":"fundingHistory","coin":"BTC","startTime":"0"})", 422, unprocessable},
      {R"({"type":"fundingHistory","coin":"BTC","startTime":-1})", 422, unprocessable},
      {R"({"type":"fundingHistory","coin":"BTC","startTime":0,"endTime":1.5})", 422, unprocessable},
      // A spot pair has no funding; nor has a name never listed.
      {hyperliquid_funding_body("PURR/USDC", 0), 500, "null"},
      {hyperliquid_funding_body("btc", 0), 500, "null"},
      {hyperliquid_funding_body("BTC", 0), 200, "[]"},
  };
  std::vector<std::string> bodies;
  for (const auto &c : cases)
    bodies.push_back(c.body);
  auto config =
      with_hyperliquid(json{{"nowMs", NOW_MS}}, {hyperliquid_coin("BTC", NOW_MS + HOUR, 3)});
  // Every request after these and the one of another content type.
  config["requestBudget"] = bodies.size() + 1;
  const mock_exchange mock(config);
  const auto answers = mock.post_each(INFO, bodies);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, cases[i].status) << cases[i].body;
    EXPECT_EQ(answers[i].body, cases[i].answer) << cases[i].body;
  }
  EXPECT_EQ(mock.post_each(INFO, {hyperliquid_meta_body()}, "application/x-www-form-urlencoded")[0]
                .status,
            415);
  const auto over_budget = mock.post_each(INFO, {hyperliquid_meta_body()})[0];
  EXPECT_EQ(over_budget.status, 429);
  EXPECT_EQ(over_budget.body, "");

  bodies.push_back(hyperliquid_meta_body());
  bodies.push_back(hyperliquid_meta_body());
  EXPECT_EQ(mock.posted_bodies(), bodies); // byte for byte
  EXPECT_EQ(mock.requests().size(), bodies.size());
}

TEST(VenueMock, HyperliquidWeighsTwentyARequestAndOneATwentyRows) {
  // 121 in the window: five requests of 20 after one that weighs 20 or 21,
  // four after one that weighs 22 (21 rows).
  const struct {
    std::size_t rows;
    std::size_t metas_admitted;
  } cases[] = {{0, 5}, {20, 5}, {21, 4}};
  for (const auto &c : cases) {
    auto config = with_hyperliquid(json{{"nowMs", NOW_MS}},
                                   {hyperliquid_coin("BTC", NOW_MS - 100 * HOUR, 100)});
    config["hyperliquid"]["rateLimit"] = {{"weight", 121}, {"seconds", 60}};
    const mock_exchange mock(config);
    std::vector<std::string> bodies{
        hyperliquid_funding_body("BTC", NOW_MS - static_cast<std::int64_t>(c.rows) * HOUR)};
    bodies.insert(bodies.end(), 6, hyperliquid_meta_body());
    const auto answers = mock.post_each(INFO, bodies);
    EXPECT_EQ(times_of(page_of(answers[0])).size(), c.rows);
    for (std::size_t i = 1; i < answers.size(); ++i) {
      const bool admitted = i <= c.metas_admitted;
      EXPECT_EQ(answers[i].status, admitted ? 200 : 429) << c.rows << " rows, request " << i;
      EXPECT_EQ(answers[i].body.empty(), !admitted) << c.rows << " rows, request " << i;
    }
  }
  // The weight spent leaves the window after its seconds. Three of them leave
  // room for a slow machine between the burst's first request and its last.
  auto config = with_hyperliquid(json::object(), {});
  config["hyperliquid"]["rateLimit"] = {{"weight", 40}, {"seconds", 3}};
  const mock_exchange mock(config);
  const auto burst = mock.post_each(INFO, std::vector<std::string>(3, hyperliquid_meta_body()));
  const auto after_burst = std::chrono::steady_clock::now();
  EXPECT_EQ(burst[1].status, 200);
  EXPECT_EQ(burst[2].status, 429);
  std::this_thread::sleep_until(after_burst + std::chrono::milliseconds(3200));
  EXPECT_EQ(mock.post_each(INFO, {hyperliquid_meta_body()})[0].status, 200);
}

TEST(VenueMock, FaultRulesSelectHyperliquidRequests) {
  auto config =
      with_hyperliquid(json{{"nowMs", NOW_MS}}, {hyperliquid_coin("BTC", NOW_MS - 10 * HOUR, 10),
                                                 hyperliquid_coin("ETH", NOW_MS - 10 * HOUR, 10)});
  config["faults"] = {
      {{"kind", "not_json"},
       {"api", "hyperliquid"},
       {"endpoint", "meta"},
       {"page", 2},
       {"status", 503},
       {"body", "busy"}},
      {{"kind", "cut_body"}, {"api", "hyperliquid"}, {"symbol", "BTC"}, {"page", 2}},
      {{"kind", "recorded"},
       {"api", "hyperliquid"},
       {"endpoint", "fundingHistory"},
       {"symbol", "ETH"},
       {"page", 1},
       {"file", "hyperliquid_error_422_unknown_type.txt"},
       {"status", 422}},
      {{"kind", "too_many_requests"}, {"api", "hyperliquid"}, {"symbol", "ETH"}, {"page", 3}},
      {{"kind", "html_error"}, {"api", "bybit"}},
  };
  const mock_exchange mock(config);
  const auto btc = hyperliquid_funding_body("BTC", 0);
  const auto eth = hyperliquid_funding_body("ETH", 0);
  const struct {
    std::string body;
    long status;
    std::function<bool(const std::string &)> body_ok;
  } cases[] = {
      {hyperliquid_meta_body(), 200,
       [](const std::string &body) { return json::parse(body).at("universe").size() == 2; }},
      {hyperliquid_meta_body(), 503, [](const std::string &body) { return body == "busy"; }},
      {btc, 200, [](const std::string &body) { return json::parse(body).size() == 10; }},
      {btc, 0, [](const std::string &body) { return !body.empty() && !json::accept(body); }},
      {btc, 200, [](const std::string &body) { return json::parse(body).size() == 10; }},
      {eth, 422,
       [](const std::string &body) {
         return body == recorded_answer("hyperliquid_error_422_unknown_type.txt");
       }},
      {eth, 200, [](const std::string &body) { return json::parse(body).size() == 10; }},
      {eth, 429, [](const std::string &body) { return body.empty(); }},
  };
  std::vector<std::string> bodies;
  for (const auto &c : cases)
    bodies.push_back(c.body);
  const auto answers = mock.post_each(INFO, bodies);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, cases[i].status) << i << " " << cases[i].body;
    EXPECT_TRUE(cases[i].body_ok(answers[i].body)) << i << "\n" << answers[i].body;
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
