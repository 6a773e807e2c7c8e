// Hyperliquid's answers read strictly: the recorded ones and the
// documentation's example as they are, each HTTP status it answers with, and
// hand-made variants for each way an answer can be wrong; the request bodies
// and the pause after each request.

#include "venues/hyperliquid.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "support/answer_cases.hpp"
#include "support/raised.hpp"
#include "support/recorded.hpp"

namespace zolvan::fetcher::hyperliquid {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;
using testing::answer_failure;
using testing::failure_of;
using testing::failure_text;
using testing::recorded_answer;

// Opens the failures of a body that was parsed or searched for a field. A bad HTTP status has a
// message of its own, which names no field.
const std::string INVALID = "Hyperliquid API endpoint returned invalid response: missing or "
                            "invalid ";

// The last member says that the transfer did not fail. With it false, body_of judges the answer by
// its status, and 200 lets the body through to the parser.
http::response ok(std::string body) {
  return {200, std::move(body), false};
}

TEST(HyperliquidRequests, BodiesAsTheVenueDocumentsThem) {
  EXPECT_EQ(meta_body(), R"({"type":"meta"})");
  EXPECT_EQ(funding_history_body("BTC", 1681923833000, 1684811870000),
            R"({"type":"fundingHistory","coin":"BTC","startTime":1681923833000,)"
            R"("endTime":1684811870000})");
  // A name the universe gives, written as a JSON string whatever it holds.
  EXPECT_EQ(funding_history_body("k\"PEPE\\", 0, 1),
            R"({"type":"fundingHistory","coin":"k\"PEPE\\","startTime":0,"endTime":1})");
}

// A request weighs 20 plus 1 for each 20 rows begun, and a unit of weight costs 100 ms. 20 rows
// weigh 21 and wait 2100 ms, 21 rows weigh 22 and wait 2200 ms, 500 rows weigh 45 and wait 4500
// ms. An empty page still costs 2000 ms.
TEST(HyperliquidPause, HalfTheWeightAMinuteAllows) {
  const struct {
    std::size_t rows;
    std::chrono::milliseconds pause;
  } cases[] = {{0, 2000ms}, {1, 2100ms}, {20, 2100ms}, {21, 2200ms}, {34, 2200ms}, {500, 4500ms}};
  for (const auto &c : cases)
    EXPECT_EQ(pause_after(c.rows), c.pause) << c.rows;
}

// A delisted coin must stay in the list, marked as stopped, rather than be dropped. An empty
// universe is a valid answer with no coins.
TEST(HyperliquidContractList, ListsEveryCoinAndWhetherItIsDelisted) {
  // This recorded answer is an array whose first element is the meta object; the case below takes
  // that element and turns it back into text for the reader.
  const auto contexts = nlohmann::json::parse(
      recorded_answer("hyperliquid_metaAndAssetCtxs_2026-10-18_first5_unverified.json"));
  const struct {
    std::string name;
    std::string body;
    testing::stopped_by_symbol listed;
  } cases[] = {
      {"recorded 2023: every perp, none delisted",
       recorded_answer("hyperliquid_meta_2023-07-17.json"),
       [] {
         // Filled by a lambda called on the spot, because all 28 coins share the value false and a
         // braced list would repeat it for each.
         testing::stopped_by_symbol all;
         for (const char *coin :
              {"BTC",  "ETH", "ATOM", "MATIC", "DYDX", "SOL",   "AVAX", "BNB", "APE",  "OP",
               "LTC",  "ARB", "DOGE", "INJ",   "SUI",  "kPEPE", "CRV",  "LDO", "LINK", "STX",
               "RNDR", "CFX", "FTM",  "GMX",   "SNX",  "XRP",   "BCH",  "APT"})
           all.emplace(coin, false);
         return all;
       }()},
      // The meta part of a metaAndAssetCtxs answer of 2026.
      {"2026: a delisted coin stays listed",
       contexts.at(0).dump(),
       {{"ATOM", false}, {"BTC", false}, {"DYDX", false}, {"ETH", false}, {"MATIC", true}}},
      {"isDelisted false", R"({"universe":[{"name":"BTC","isDelisted":false}]})", {{"BTC", false}}},
      {"empty", R"({"universe":[]})", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Compares names and stopped flags; the terms of a coin are left to the next test.
    EXPECT_EQ(testing::stopped_of(read_contract_list(ok(c.body))), c.listed);
  }
}

// Every coin a linear perpetual in USDC, hourly; its name the base as the
// venue writes it, multiplier prefix and all.
TEST(HyperliquidContractList, SaysWhatTheListSaysOfEachCoin) {
  // The status text follows from the same flag as the stopped mark, as it does in the reader.
  // Hyperliquid sends no interval here: the 1.0 is the reader's own hourly constant.
  const auto coin = [](const char *base, bool delisted) {
    return listed_contract{
        delisted,
        true,
        {true, base, "USDC", "USDC", "linear", 1.0, delisted ? "delisted" : "listed"}};
  };
  // The reader wants an object with `universe` at its top, so the array around it is taken off
  // first.
  const auto meta =
      nlohmann::json::parse(
          recorded_answer("hyperliquid_metaAndAssetCtxs_2026-10-18_first5_unverified.json"))
          .at(0)
          .dump();
  // A coin without `isDelisted` counts as listed. "kPEPE" keeps its prefix in the base, which is
  // the coin's name unchanged.
  testing::expect_terms(
      {
          {"2026: a delisted coin",
           meta,
           {{"ATOM", coin("ATOM", false)},
            {"BTC", coin("BTC", false)},
            {"DYDX", coin("DYDX", false)},
            {"ETH", coin("ETH", false)},
            {"MATIC", coin("MATIC", true)}}},
          {"a multiplier prefix",
           R"({"universe":[{"name":"kPEPE"}]})",
           {{"kPEPE", coin("kPEPE", false)}}},
      },
      [](const std::string &body) { return read_contract_list(ok(body)); });
}

// The status is judged before the body is parsed, so a 422 or 502 is reported by its status even
// when its body is no JSON. A body sent with 200 must then be an object with an array `universe`,
// and its coins need a string `name`. `isDelisted` may be absent, but when present must be a
// boolean: "yes" is refused, not taken for false.
TEST(HyperliquidContractList, RefusesEveryWrongAnswerAtItsParseLocation) {
  const std::string unprocessable = recorded_answer("hyperliquid_error_422_unknown_type.txt");
  const struct {
    http::response answer;
    // The 429 with no body is written out by hand because its failure keeps the location, which
    // answer_failure leaves out for an empty body. The failed transfer skips the status check and
    // fails on its "{}" for want of a `universe`.
    failure_text failure;
  } cases[] = {
      {{422, unprocessable, false},
       answer_failure("Hyperliquid API endpoint returned HTTP status 422", unprocessable,
                      JSON_PARSE_LOCATION)},
      {{429, "", false},
       {"Hyperliquid API endpoint returned HTTP status 429", "", {JSON_PARSE_LOCATION}}},
      {{502, "<html>bad gateway</html>", false},
       answer_failure("Hyperliquid API endpoint returned HTTP status 502",
                      "<html>bad gateway</html>", JSON_PARSE_LOCATION)},
      // A failed transfer: the "{}" the HTTP client gives, as for every venue.
      {{0, "{}", true}, answer_failure(INVALID + "'universe' field", "{}", JSON_PARSE_LOCATION)},
      {ok(""), answer_failure("Hyperliquid API endpoint returned empty response", "", "")},
      {ok("null"), answer_failure(INVALID + "'universe' field", "null", JSON_PARSE_LOCATION)},
      {ok(R"({"universe":[{"szDecimals":5}]})"),
       answer_failure(INVALID + "'name' field", R"({"universe":[{"szDecimals":5}]})",
                      JSON_PARSE_LOCATION)},
      {ok(R"({"universe":[{"name":7}]})"),
       answer_failure(INVALID + "'name' field", R"({"universe":[{"name":7}]})",
                      JSON_PARSE_LOCATION)},
      {ok(R"({"universe":[{"name":"BTC","isDelisted":"yes"}]})"),
       answer_failure(INVALID + "'isDelisted' field",
                      R"({"universe":[{"name":"BTC","isDelisted":"yes"}]})", JSON_PARSE_LOCATION)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer.body);
    EXPECT_EQ(failure_of([&] { read_contract_list(c.answer); }), c.failure);
  }
}

// Times are already in milliseconds and are kept to the last digit: 1'790'352'000'015 is not
// rounded to the hour. Rows stay oldest first.
TEST(HyperliquidFundingPage, ReadsTheTimeAndRateOfEachRowAsSent) {
  const struct {
    std::string name;
    std::string body;
    // Must equal the `coin` of the rows in the body, since the reader refuses a page holding
    // another coin's row. An empty page passes for any coin.
    std::string coin;
    std::vector<funding_row> rows;
  } cases[] = {
      {"recorded 2026, unverified",
       recorded_answer("hyperliquid_fundingHistory_BTC_2026-09-25_3rows_unverified.json"),
       "BTC",
       {{1'790'352'000'015, 0.0000125},
        {1'790'355'600'045, 0.0000125},
        {1'790'359'200'046, 0.0000125}}},
      {"documentation",
       recorded_answer("hyperliquid_fundingHistory_DOC_example_ETH.json"),
       "ETH",
       {{1'683'849'600'076, -0.00022196}}},
      // The premium is not read: a row of the venue's has had "NaN" there.
      {"a premium that is no number",
       R"([{"coin":"BTC","fundingRate":"0.0000125","premium":"NaN","time":1689627600065}])",
       "BTC",
       {{1'689'627'600'065, 0.0000125}}},
      {"no rows", "[]", "BTC", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_funding_page(ok(c.body), c.coin), c.rows);
  }
  // A page of 2023: 8-hourly, then hourly; a row 24 minutes late, one on the
  // hour, rows seconds late: every time as sent.
  const auto cut = read_funding_page(
      ok(recorded_answer("hyperliquid_fundingHistory_BTC_2023-07-17_no_endTime_cut.json")), "BTC");
  // Asserted, not merely expected: the checks below index up to 16 and would read past the end of
  // a shorter vector.
  ASSERT_EQ(cut.size(), 21U);
  // 23 minutes 53 seconds after an 8-hour mark.
  EXPECT_EQ(cut[3], (funding_row{1'684'830'233'040, -0.00017541}));
  // Exactly on the hour, with no milliseconds.
  EXPECT_EQ(cut[9], (funding_row{1'688'054'400'000, 0.00000879}));
  // 5.457 seconds after the hour.
  EXPECT_EQ(cut[16], (funding_row{1'689'184'805'457, 0.00004173}));
}

// Runs in two parts: answers judged by status or a failed transfer, then bodies sent with 200 that
// the parser or a field check refuses.
TEST(HyperliquidFundingPage, RefusesEveryWrongAnswerWithItsReport) {
  const std::string unprocessable = recorded_answer("hyperliquid_error_422_unknown_type.txt");
  // refused_by_venue makes an exception for a 500 whose body is null, but this reader makes none:
  // it throws for a 500 whatever the body.
  const std::string no_funding =
      recorded_answer("hyperliquid_error_500_unknown_coin_unverified.txt");
  // Wraps raw members into a page of one row, so that a case can leave a member out or change its
  // type.
  const auto row = [](const std::string &members) { return "[{" + members + "}]"; };
  // Pairs an answer with its complete failure rather than a message, as the 429 without a body
  // needs its location written out.
  const std::vector<std::pair<http::response, failure_text>> statuses{
      {{422, unprocessable, false},
       answer_failure("Hyperliquid API endpoint returned HTTP status 422", unprocessable,
                      FETCH_LOCATION)},
      {{500, no_funding, false},
       answer_failure("Hyperliquid API endpoint returned HTTP status 500", no_funding,
                      FETCH_LOCATION)},
      {{429, "", false},
       {"Hyperliquid API endpoint returned HTTP status 429", "", {FETCH_LOCATION}}},
      {{0, "{}", true}, answer_failure(INVALID + "'fundings' field", "{}", FETCH_LOCATION)},
  };
  for (const auto &[answer, failure] : statuses) {
    SCOPED_TRACE(answer.status);
    EXPECT_EQ(failure_of([&] { read_funding_page(answer, "BTC"); }), failure);
  }
  // A row is checked in the order coin, time, rate, so the cases for a later member keep the
  // earlier ones valid. A time must be a whole number, not negative: a string, a fraction and a
  // missing one fail alike, and 99999999999999999999 is too large for 64 bits. A rate must be a
  // string, and "NaN" and "inf" are refused although they could be read as floating-point values.
  const std::pair<std::string, std::string> bodies[] = {
      {"", ""},
      {"null", INVALID + "'fundings' field"},
      {R"({"coin":"BTC"})", INVALID + "'fundings' field"},
      {row(R"("coin":"ETH","fundingRate":"0.0000125","time":1689627600065)"),
       INVALID + "'coin' field"},
      {row(R"("fundingRate":"0.0000125","time":1689627600065)"), INVALID + "'coin' field"},
      {row(R"("coin":"BTC","fundingRate":"0.0000125","time":"1689627600065")"),
       INVALID + "'time' field"},
      {row(R"("coin":"BTC","fundingRate":"0.0000125","time":1689627600065.5)"),
       INVALID + "'time' field"},
      {row(R"("coin":"BTC","fundingRate":"0.0000125","time":-1)"), INVALID + "'time' field"},
      {row(R"("coin":"BTC","fundingRate":"0.0000125","time":99999999999999999999)"),
       INVALID + "'time' field"},
      {row(R"("coin":"BTC","fundingRate":"0.0000125")"), INVALID + "'time' field"},
      {row(R"("coin":"BTC","fundingRate":0.0000125,"time":1689627600065)"),
       INVALID + "'fundingRate' field"},
      {row(R"("coin":"BTC","fundingRate":"NaN","time":1689627600065)"),
       INVALID + "'fundingRate' field"},
      {row(R"("coin":"BTC","fundingRate":"inf","time":1689627600065)"),
       INVALID + "'fundingRate' field"},
  };
  for (const auto &[body, message] : bodies) {
    SCOPED_TRACE(body);
    // The empty body has no message in the table and gets its text here, as it is reported as an
    // empty response and not as a missing field.
    EXPECT_EQ(
        failure_of([&] { read_funding_page(ok(body), "BTC"); }),
        answer_failure(body.empty() ? "Hyperliquid API endpoint returned empty response" : message,
                       body, FETCH_LOCATION));
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher::hyperliquid
