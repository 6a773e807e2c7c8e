// Gate's answers read strictly: the recorded ones as they are, and
// hand-made variants for each way an answer can be wrong; which failed
// answers are Gate's refusal.

#include "venues/gate.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/answer_cases.hpp"
#include "support/raised.hpp"
#include "support/recorded.hpp"

namespace zolvan::fetcher::gate {
namespace {
namespace TEST_FILE_ID {

using testing::answer_failure;
using testing::expect_pages;
using testing::failure_of;
using testing::failure_text;
using testing::page_case;
using testing::recorded_answer;

// Makes a 200 answer of a body, leaving the response's last member, its transfer flag, at its
// default. With the status fixed at 200 the readers go straight to parsing, so a case built on
// this varies nothing but the body.
http::response ok(std::string body) {
  return {200, std::move(body)};
}

// Gate's `t` is in seconds and a row's time in milliseconds: 1700000000 is expected as
// 1'700'000'000'000. Rows stay newest first as sent, here 8 hours (28'800'000 ms) apart. A `t` of
// 0 is a valid time, and a rate may be written with an exponent.
TEST(GateFundingPage, ReadsEachRowInSecondsAsMilliseconds) {
  const std::vector<page_case> cases = {
      {"unverified",
       recorded_answer("gate_funding_rate_BTC_USDT_2026-09-25_unverified.json"),
       {{1'790'352'000'000, -0.000007},
        {1'790'323'200'000, 0.000028},
        {1'790'294'400'000, 0.000007},
        {1'790'265'600'000, -0.000008},
        {1'790'236'800'000, 0.000026}}},
      {"no rows", "[]", {}},
      // Read by name: members in any order, others ignored.
      {"members in another order",
       R"([{"t":1700000000,"r":"1E-4"},{"r":"0","t":0,"extra":true}])",
       {{1'700'000'000'000, 1e-4}, {0, 0.0}}},
  };
  // The page helper hands over bare bodies while the reader takes a whole response, so the lambda
  // wraps them as 200 answers.
  expect_pages(cases, [](const std::string &body) { return read_funding_page(ok(body)); });
}

// Must stay above ERROR_ANSWERS: both are built during static initialisation, in the order they
// are defined in this file, and that table appends to this string. A case adds the quoted field
// and the word "field".
const std::string INVALID = "Gate API endpoint returned invalid response: missing or invalid ";

/// What every failed Gate answer says, funding page or contract page: the
/// label of a 4xx, whatever else its object holds.
const struct {
  // The reader compares this with 200 alone, so 0 takes the same path as a 4xx.
  long status;
  // Also expected back unchanged as the failure's original message.
  std::string body;
  // The whole text of the failure, compared for equality and not as a fragment.
  std::string message;
} ERROR_ANSWERS[] = {
    {400, recorded_answer("gate_error_400_CONTRACT_NOT_FOUND_unverified.json"),
     "Gate API endpoint returned error label CONTRACT_NOT_FOUND"},
    {400, recorded_answer("gate_error_INVALID_PARAM_VALUE_from_beyond_180_days_unverified.json"),
     "Gate API endpoint returned error label INVALID_PARAM_VALUE"},
    {400, recorded_answer("gate_error_400_INVALID_PROTOCOL_2019_detail.json"),
     "Gate API endpoint returned error label INVALID_PROTOCOL"},
    {400, recorded_answer("gate_error_INVALID_PARAM_VALUE_candlesticks_2026.json"),
     "Gate API endpoint returned error label INVALID_PARAM_VALUE"},
    {429, R"x({"label":"TOO_MANY_REQUESTS","message":"Request Rate Limit Exceeded (003)"})x",
     "Gate API endpoint returned error label TOO_MANY_REQUESTS"},
    // A failed answer without a label, even one holding a page.
    {404, "Not Found", INVALID + "'label' field"},
    {400, "", INVALID + "'label' field"},
    {400, R"({"message":"from time exceeds 180-day limit"})", INVALID + "'label' field"},
    {400, R"({"label":7})", INVALID + "'label' field"},
    {400, R"([{"r":"0.0001","t":1790352000}])", INVALID + "'label' field"},
    {0, "{}", INVALID + "'label' field"}, // no answer at all
};

/// The failure of `answer`: a failed one keeps its location even without a
/// body, as no empty response of a page does.
failure_text expected(const std::string &message, const http::response &answer, const char *where) {
  // Gate's reader looks at the status before it parses the page, so a 400 with an empty body still
  // fails on its label, at `where`. That failure is spelled out here because answer_failure gives
  // an empty body no location.
  if (answer.status != 200) return {message, answer.body, {where}};
  return answer_failure(message, answer.body, where);
}

// Failed answers and wrong 200 pages go through one list, and a failure must match in message,
// body and location together.
TEST(GateFundingPage, RefusesEveryWrongAnswerWithTheBodyAsOriginalMessage) {
  // Both arguments go into the text as raw JSON, so a case chooses the type as well as the value:
  // "\"0.0001\"" with its quotes makes a string, 0.0001 without them a number.
  const auto row = [](const std::string &rate, const std::string &time) {
    return R"([{"r":)" + rate + R"(,"t":)" + time + "}]";
  };
  // Holds whole responses rather than bodies, since the statuses differ from case to case.
  std::vector<std::pair<http::response, std::string>> cases;
  for (const auto &c : ERROR_ANSWERS)
    cases.emplace_back(http::response{c.status, c.body}, c.message);
  // A row's `t` is read before its `r`, so a row that is no object, or lacks `t`, is reported
  // under 't'; the cases for 'r' therefore carry a valid time. The 19-digit time still fits 64
  // bits as seconds, but not once multiplied by 1000. A rate must be a string holding a finite
  // number.
  const std::pair<std::string, std::string> pages[] = {
      {"", "Gate API endpoint returned empty response"},
      {"[", "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
            "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      // A label with HTTP 200 is no page.
      {R"({"label":"CONTRACT_NOT_FOUND"})", INVALID + "'fundings' field"},
      {"null", INVALID + "'fundings' field"},
      {"[1]", INVALID + "'t' field"},
      {R"([{"r":"0.0001"}])", INVALID + "'t' field"},
      {row(R"("0.0001")", R"("1790352000")"), INVALID + "'t' field"},
      {row(R"("0.0001")", "1790352000.0"), INVALID + "'t' field"},
      {row(R"("0.0001")", "-1790352000"), INVALID + "'t' field"},
      {row(R"("0.0001")", "1790352000000000000"), INVALID + "'t' field"}, // past a time point
      {row("0.0001", "1790352000"), INVALID + "'r' field"},
      {row(R"("")", "1790352000"), INVALID + "'r' field"},
      {row(R"("NaN")", "1790352000"), INVALID + "'r' field"},
  };
  for (const auto &[body, message] : pages)
    cases.emplace_back(ok(body), message);
  // The status is printed beside the body because several cases share a status and differ in the
  // body alone.
  for (const auto &[answer, message] : cases)
    EXPECT_EQ(failure_of([&] { read_funding_page(answer); }),
              expected(message, answer, FETCH_LOCATION))
        << answer.status << " " << answer.body;
}

// A contract with the members the reader uses, and `in_delisting`, which it does not read. 28800
// seconds are 8 hours, the interval the BTC-settled case below expects. Name and status are
// inserted unescaped, so neither may hold a quote or backslash.
std::string contract(const std::string &name, const std::string &status) {
  return R"({"name":")" + name + R"(","funding_interval":28800,"status":")" + status +
         R"(","in_delisting":false})";
}

// Two statuses stop a contract, "delisted" and "prelaunch"; any other counts as trading, even one
// unknown to the reader such as "unheard_of". A name listed as trading and then as delisted leaves
// a single entry, stopped.
TEST(GateContractPage, ListsEveryContractStoppedWhenDelistedOrNotYetLaunched) {
  const struct {
    std::string name;
    std::string body;
    testing::stopped_by_symbol contracts;
  } cases[] = {
      {"unverified",
       recorded_answer("gate_contracts_usdt_2026-09-25_BTC_ARIA_unverified.json"),
       {{"ARIA_USDT", false}, {"BTC_USDT", false}}},
      {"each status",
       "[" + contract("A_USDT", "trading") + "," + contract("B_USDT", "delisting") + "," +
           contract("C_USDT", "circuit_breaker") + "," + contract("D_USDT", "delisted") + "," +
           contract("E_USDT", "prelaunch") + "," + contract("F_USDT", "unheard_of") + "]",
       {{"A_USDT", false},
        {"B_USDT", false},
        {"C_USDT", false},
        {"D_USDT", true},
        {"E_USDT", true},
        {"F_USDT", false}}},
      {"listed twice",
       "[" + contract("A_USD", "trading") + "," + contract("A_USD", "delisted") + "]",
       {{"A_USD", true}}},
      {"empty page", "[]", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // stopped_of keeps the symbol and its stopped flag, so this test says nothing of a contract's
    // terms; the next one compares those.
    EXPECT_EQ(testing::stopped_of(read_contract_page(ok(c.body), USDT_SETTLED)), c.contracts);
  }
}

// Every contract a perpetual, its base and quote from its name, its
// settlement and kind those of the list's settlement currency.
TEST(GateContractPage, SaysWhatTheListSaysOfEachContract) {
  // The terms of a USDT contract that is trading. The first "USDT" is the quote, taken from the
  // name; the second is the settlement currency, taken from the list. The delisted case below is
  // written out since its stopped flag and status differ.
  const auto usdt = [](const char *base, double hours) {
    return listed_contract{false, true, {true, base, "USDT", "USDT", "linear", hours, "trading"}};
  };
  // Name and status are strict, but terms that can't be read are left empty instead of failing the
  // page: "USDT" has no underscore and "A_B_USDT" has two, so neither gives a base or quote, and
  // intervals of "x" and 0 give no hours. 3600 seconds give 1.0 hour.
  testing::expect_terms(
      {
          {"unverified",
           recorded_answer("gate_contracts_usdt_2026-09-25_BTC_ARIA_unverified.json"),
           {{"ARIA_USDT", usdt("ARIA", 4.0)}, {"BTC_USDT", usdt("BTC", 8.0)}}},
          {"names not of two codes, odd intervals",
           R"([{"name":"USDT","status":"trading","funding_interval":"x"},)"
           R"({"name":"A_B_USDT","status":"delisted","funding_interval":0},)"
           R"({"name":"1000PEPE_USDT","status":"trading","funding_interval":3600}])",
           {{"1000PEPE_USDT", usdt("1000PEPE", 1.0)},
            {"A_B_USDT", {true, true, {true, {}, {}, "USDT", "linear", {}, "delisted"}}},
            {"USDT", {false, true, {true, {}, {}, "USDT", "linear", {}, "trading"}}}}},
      },
      [](const std::string &body) { return read_contract_page(ok(body), USDT_SETTLED); });
  // Shows quote and settlement coming from different places: BTC_USD is quoted in USD by its name,
  // but settled in BTC and inverse by BTC_SETTLED.
  testing::expect_terms(
      {{"BTC-settled",
        "[" + contract("BTC_USD", "trading") + "]",
        {{"BTC_USD", {false, true, {true, "BTC", "USD", "BTC", "inverse", 8.0, "trading"}}}}}},
      [](const std::string &body) { return read_contract_page(ok(body), BTC_SETTLED); });
}

// The failed answers are those of the funding page, with the same messages; what differs is the
// location, JSON_PARSE_LOCATION.
TEST(GateContractPage, RefusesEveryWrongAnswerAtItsParseLocation) {
  std::vector<std::pair<http::response, std::string>> cases;
  for (const auto &c : ERROR_ANSWERS)
    cases.emplace_back(http::response{c.status, c.body}, c.message);
  // `status` is read before `name`, so an element that is no object is reported under 'status',
  // and the cases for 'name' need a valid status. An object parses as JSON but is no array, hence
  // 'contracts'.
  const std::pair<std::string, std::string> pages[] = {
      {"{}", INVALID + "'contracts' field"},
      {"[1]", INVALID + "'status' field"},
      {R"([{"name":"A_USDT"}])", INVALID + "'status' field"},
      {R"([{"name":"A_USDT","status":null}])", INVALID + "'status' field"},
      {R"([{"status":"trading"}])", INVALID + "'name' field"},
      {R"([{"name":1,"status":"trading"}])", INVALID + "'name' field"},
  };
  for (const auto &[body, message] : pages)
    cases.emplace_back(ok(body), message);
  for (const auto &[answer, message] : cases)
    EXPECT_EQ(failure_of([&] { read_contract_page(answer, USDT_SETTLED); }),
              expected(message, answer, JSON_PARSE_LOCATION))
        << answer.status << " " << answer.body;
}

// The label plays no part: TOO_BUSY is a refusal with a 503 and none with a 400. A 400 or 404
// concerns the one contract asked for.
TEST(GateRefusal, IsWhatAnyVenueRefusesWithAndNoLabel) {
  const struct {
    // The first case sets the third member, the failed transfer's flag, along with status 0 and
    // the body "{}".
    http::response answer;
    bool refused;
  } cases[] = {
      {{0, "{}", true}, true},
      {{429, R"({"label":"TOO_MANY_REQUESTS"})"}, true},
      {{403, "Forbidden"}, true},
      {{418, ""}, true},
      {{502, R"({"label":"SERVER_ERROR"})"}, true},
      {{503, R"({"label":"TOO_BUSY"})"}, true},
      {{400, recorded_answer("gate_error_400_CONTRACT_NOT_FOUND_unverified.json")}, false},
      {{400, R"({"label":"TOO_BUSY"})"}, false},
      {{400,
        recorded_answer("gate_error_INVALID_PARAM_VALUE_from_beyond_180_days_unverified.json")},
       false},
      {{404, "Not Found"}, false},
      {{200, "[]"}, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(refused_by_venue(c.answer), c.refused) << c.answer.status << " " << c.answer.body;
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher::gate
