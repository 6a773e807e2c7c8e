// Bitget's answers read strictly: the recorded ones and the documentation's
// examples as they are, and hand-made variants for each way an answer can be
// wrong; which failed answers are the venue's refusal.

#include "venues/bitget.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/answer_cases.hpp"
#include "support/recorded.hpp"

namespace zolvan::fetcher::bitget {
namespace {
namespace TEST_FILE_ID {

using testing::expect_listings;
using testing::expect_pages;
using testing::expect_refusals;
using testing::listing_case;
using testing::page_case;
using testing::recorded_answer;
using testing::wrong_answer;

/// A successful history answer around `rows`, shaped as recorded.
std::string history(const std::string &rows) {
  // `rows` is pasted in as raw JSON, so the caller supplies any commas between rows, an empty text
  // gives an empty `data` array, and a case can put something that is no object there, such as 1.
  // The code has to be exactly "00000": data_of compares it before it looks at `data`, and any
  // other code would end the reading there.
  return R"({"code":"00000","msg":"success","requestTime":1790358274804,"data":[)" + rows + "]}";
}

// Puts all three values in quotes, as the reader wants the rate and the time as strings. A case
// with a bare number or a member left out therefore has to write its row by hand. Nothing is
// escaped, so the arguments must hold no quotes or backslashes.
std::string row(const std::string &symbol, const std::string &rate, const std::string &time) {
  return R"({"symbol":")" + symbol + R"(","fundingRate":")" + rate + R"(","fundingTime":")" + time +
         R"("})";
}

// The rows come out in the order the answer holds them, here newest first, because
// read_funding_page fills one output row per element and does not sort. The expected lists are in
// that same order, each row being its time in milliseconds and then its rate.
TEST(BitgetFundingPage, ReadsEachRowAtItsFundingTime) {
  const std::vector<page_case> cases = {
      {"unverified",
       recorded_answer("bitget_history_fund_rate_BTCUSDT_2026-09-25_unverified.json"),
       {{1'790'352'000'000, 0.000078},
        {1'790'323'200'000, 0.000053},
        {1'790'294'400'000, 0.000027},
        {1'790'265'600'000, 0.000044},
        {1'790'236'800'000, 0.000059}}},
      {"documentation",
       recorded_answer("bitget_history_fund_rate_DOC_example.json"),
       {{1'695'776'400'000, 0.0005}, {1'695'715'200'000, 0.000013}}},
      // Past what the venue keeps: an empty page, code 00000.
      {"past the depth", history(""), {}},
      // requestTime as a string, as older answers write it, or left out.
      {"requestTime a string",
       R"({"code":"00000","msg":"success","requestTime":"1698871811447","data":[)" +
           row("BTCUSDT", "-0.0001", "1698854400000") + "]}",
       {{1'698'854'400'000, -0.0001}}},
      {"no requestTime",
       R"({"code":"00000","data":[)" + row("BTCUSDT", "0", "1") + "]}",
       {{1, 0.0}}},
  };
  // Every body is read as an answer about BTCUSDT, so each row in the cases above, recorded ones
  // included, has to name that symbol exactly; one that did not would make the whole page throw.
  expect_pages(cases, [](const std::string &body) { return read_funding_page(body, "BTCUSDT"); });
}

// Ends just before the quoted name of the field, so that each case adds its own, such as "'data'
// field". The contract list's cases below use it too.
const std::string INVALID = "Bitget API endpoint returned invalid response: missing or invalid ";

// The cases follow the order of the checks: an empty body, the parse, the form of the code, its
// value, the `data` array, then each row's symbol, time and rate. The first check that fails names
// the error. So "0" is well formed but not "00000" and is reported as an error code, while "00000
// " holds a space, fails has_code and is an invalid field; and 45001 is reported although its
// `data` is a good array.
TEST(BitgetFundingPage, RefusesEveryWrongAnswerWithTheBodyAsOriginalMessage) {
  const std::vector<wrong_answer> cases = {
      {"", "Bitget API endpoint returned empty response"},
      {"<html><body>Too Many Requests</body></html>",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: '<'"},
      // Error answers: the code as sent, whatever the message.
      {recorded_answer("bitget_error_400_40034_unknown_symbol_unverified.json"),
       "Bitget API endpoint returned error code 40034"},
      {recorded_answer("bitget_error_40037_requestTime_string_2023.json"),
       "Bitget API endpoint returned error code 40037"},
      {R"({"code":"429","msg":"Too Many Requests"})",
       "Bitget API endpoint returned error code 429"},
      {R"({"code":"45001","msg":"","data":[]})", "Bitget API endpoint returned error code 45001"},
      {R"({"code":"0","data":[]})", "Bitget API endpoint returned error code 0"},
      // The code itself: a string of digits.
      {"[]", INVALID + "'code' field"},
      {R"({"msg":"success","data":[]})", INVALID + "'code' field"},
      {R"({"code":0,"data":[]})", INVALID + "'code' field"},
      {R"({"code":"","data":[]})", INVALID + "'code' field"},
      {R"({"code":"00000 ","data":[]})", INVALID + "'code' field"},
      // The rows.
      {R"({"code":"00000","data":null})", INVALID + "'data' field"},
      {R"({"code":"00000","msg":"success"})", INVALID + "'data' field"},
      {history("1"), INVALID + "'symbol' field"},
      {history(R"({"fundingRate":"0.0001","fundingTime":"1700000000000"})"),
       INVALID + "'symbol' field"},
      // A row of another symbol, even one differing in case alone.
      {history(row("ETHUSDT", "0.0001", "1700000000000")), INVALID + "'symbol' field"},
      {history(row("btcusdt", "0.0001", "1700000000000")), INVALID + "'symbol' field"},
      {history(R"({"symbol":"BTCUSDT","fundingRate":"0.0001"})"), INVALID + "'fundingTime' field"},
      {history(R"({"symbol":"BTCUSDT","fundingRate":"0.0001","fundingTime":1700000000000})"),
       INVALID + "'fundingTime' field"},
      {history(row("BTCUSDT", "0.0001", "1700000000000.0")), INVALID + "'fundingTime' field"},
      {history(row("BTCUSDT", "0.0001", "-1700000000000")), INVALID + "'fundingTime' field"},
      {history(row("BTCUSDT", "0.0001", "")), INVALID + "'fundingTime' field"},
      {history(R"({"symbol":"BTCUSDT","fundingRate":0.0001,"fundingTime":"1700000000000"})"),
       INVALID + "'fundingRate' field"},
      {history(row("BTCUSDT", "", "1700000000000")), INVALID + "'fundingRate' field"},
      {history(row("BTCUSDT", "0.0001%", "1700000000000")), INVALID + "'fundingRate' field"},
      // A bad row after good ones fails the page.
      {history(row("BTCUSDT", "0.0001", "1700000000000") + "," +
               row("BTCUSDT", "abc", "1699971200000")),
       INVALID + "'fundingRate' field"},
  };
  // The location is the same for every case, since read_funding_page gives it to its reader once.
  // The contract list goes through the same data_of but reports at JSON_PARSE_LOCATION.
  expect_refusals(cases, FETCH_LOCATION,
                  [](const std::string &body) { return read_funding_page(body, "BTCUSDT"); });
}

/// A contract list answer of elements with only the members the tool reads.
std::string contracts(const std::string &elements) {
  // The same envelope as a history answer, because both kinds of answer pass through data_of. The
  // elements are raw JSON again, separated by the caller.
  return R"({"code":"00000","msg":"success","requestTime":1790358274804,"data":[)" + elements +
         "]}";
}

// Writes just the three members a contract must have. The coins and the funding interval may be
// missing without a failure, so a case about them spells out its element by hand.
std::string contract(const std::string &symbol, const std::string &type,
                     const std::string &status) {
  return R"({"symbol":")" + symbol + R"(","symbolType":")" + type + R"(","symbolStatus":")" +
         status + R"("})";
}

// A contract counts as stopped unless its status is one of the three in TRADING, compared exactly:
// "limit_open" gives false, "off" gives true, and so does "Normal" for its capital letter alone.
// The filters show that an empty text selects every perpetual and that lower case finds an
// upper-case symbol.
TEST(BitgetContractList, ListsThePerpetualsAndWhetherTheyStillPayFunding) {
  const std::vector<listing_case> cases = {
      {"USDT-M",
       recorded_answer("bitget_contracts_usdt-futures_BTCUSDT_2026-09-25_unverified.json"),
       {""},
       {{"BTCUSDT", false}}},
      // The USDC-M name holds no quote currency.
      {"USDC-M",
       recorded_answer("bitget_contracts_usdc-futures_BTCPERP_2026-09-25_unverified.json"),
       {"btcperp"},
       {{"BTCPERP", false}}},
      {"documentation",
       recorded_answer("bitget_contracts_DOC_example.json"),
       {"btc"},
       {{"BTCUSDT", false}}},
      {"statuses",
       contracts(
           contract("A", "perpetual", "normal") + "," + contract("B", "perpetual", "limit_open") +
           "," + contract("C", "perpetual", "restrictedAPI") + "," +
           contract("D", "perpetual", "off") + "," + contract("E", "perpetual", "listed") + "," +
           contract("F", "perpetual", "maintain") + "," + contract("G", "perpetual", "Normal")),
       {""},
       {{"A", false},
        {"B", false},
        {"C", false},
        {"D", true},
        {"E", true},
        {"F", true},
        {"G", true}}},
      // Delivery contracts pay no funding.
      {"delivery left out",
       contracts(contract("BTCUSD", "perpetual", "normal") + "," +
                 contract("BTCUSDZ26", "delivery", "normal")),
       {"btc"},
       {{"BTCUSD", false}}},
      {"empty", contracts(""), {""}, {}},
  };
  // The kind only ends up in a contract's terms, so a fixed "linear" has no effect on which
  // symbols are selected or which are stopped.
  expect_listings(cases,
                  [](const std::string &body) { return read_contract_list(body, "linear"); });
}

// Delivery contracts are listed, not perpetual, and no filter selects them;
// the settlement is the one margin coin; the kind comes with the product type.
TEST(BitgetContractList, SaysWhatTheListSaysOfEachContract) {
  // `quote` stands for both the quote and the settlement currency, which holds for the USDT-M and
  // USDC-M contracts here. A contract that settles in another coin than its quote, like the
  // delivery one below, is written out in full.
  const auto linear = [](const char *quote) {
    // In order: not stopped, open to filters, then the terms, which are perpetual, base, quote,
    // settlement, kind, hours between fundings and status.
    return listed_contract{false, true, {true, "BTC", quote, quote, "linear", 8.0, "normal"}};
  };
  // The kind is the caller's and is not worked out from the answer. That is why BTCUSDZ26, quoted
  // in USD with BTC as its margin coin, is still expected as "linear".
  const auto read_linear = [](const std::string &body) {
    return read_contract_list(body, "linear");
  };
  // The hand-made case shows which fields may be odd without failing the list. X names two margin
  // coins, so it has no settlement, and its interval of "-1" gives no hours. Y has a text where
  // the array of coins belongs, so no settlement either, and an empty base coin that counts as
  // nothing, yet its interval is read from the bare number 4 as 4.0.
  testing::expect_terms(
      {
          {"USDT-M",
           recorded_answer("bitget_contracts_usdt-futures_BTCUSDT_2026-09-25_unverified.json"),
           {{"BTCUSDT", linear("USDT")}}},
          {"USDC-M",
           recorded_answer("bitget_contracts_usdc-futures_BTCPERP_2026-09-25_unverified.json"),
           {{"BTCPERP", linear("USDC")}}},
          {"documentation",
           recorded_answer("bitget_contracts_DOC_example.json"),
           {{"BTCUSDT", linear("USDT")}}},
          {"delivery, missing and odd fields",
           contracts(R"({"symbol":"BTCUSDZ26","symbolType":"delivery","symbolStatus":"normal",)"
                     R"("baseCoin":"BTC","quoteCoin":"USD","supportMarginCoins":["BTC"]},)"
                     R"({"symbol":"X","symbolType":"perpetual","symbolStatus":"off",)"
                     R"("supportMarginCoins":["USDT","USDC"],"fundInterval":"-1"},)"
                     R"({"symbol":"Y","symbolType":"perpetual","symbolStatus":"normal",)"
                     R"("baseCoin":"","supportMarginCoins":"USDT","fundInterval":4})"),
           {{"BTCUSDZ26", {false, false, {false, "BTC", "USD", "BTC", "linear", {}, "normal"}}},
            {"X", {true, true, {true, {}, {}, {}, "linear", {}, "off"}}},
            {"Y", {false, true, {true, {}, {}, {}, "linear", 4.0, "normal"}}}}},
      },
      read_linear);
}

// Symbol, type and status are needed from every element, and one element without them fails the
// whole list. The last three cases each leave out just one of the three, so the message can only
// name that one.
TEST(BitgetContractList, RefusesEveryWrongAnswerAtItsParseLocation) {
  const std::vector<wrong_answer> cases = {
      {"", "Bitget API endpoint returned empty response"},
      {recorded_answer("bitget_error_400_40034_unknown_symbol_unverified.json"),
       "Bitget API endpoint returned error code 40034"},
      {R"({"code":"00000","data":{}})", INVALID + "'data' field"},
      {contracts(R"({"symbolType":"perpetual","symbolStatus":"normal"})"),
       INVALID + "'symbol' field"},
      // Strict for every contract, perpetual or not.
      {contracts(R"({"symbol":"BTCUSDZ26","symbolStatus":"normal"})"),
       INVALID + "'symbolType' field"},
      {contracts(R"({"symbol":"BTCUSDZ26","symbolType":"delivery"})"),
       INVALID + "'symbolStatus' field"},
  };
  // Here the reader is built with JSON_PARSE_LOCATION, so a report tells a contract list that
  // failed from a funding page that did.
  expect_refusals(cases, JSON_PARSE_LOCATION,
                  [](const std::string &body) { return read_contract_list(body, "linear"); });
}

// Either the answer as a whole or the code in its body is enough: 503 and 403 are refusals with an
// empty body, and 45001 is one even with status 200. A code counts only as a string of digits, so
// the number 45001 is no refusal, and a body that is not JSON is passed over without throwing.
TEST(BitgetRefusal, TheLimitAndTheReleaseCodesEndTheApiAnyOtherCodeIsTheSymbols) {
  const struct {
    long status;
    std::string body;
    bool refused;
  } cases[] = {
      {429, R"({"code":"429","msg":"Too Many Requests"})", true},
      {200, R"({"code":"429","msg":"Too Many Requests"})", true},
      {200, R"({"code":"45001","msg":"","requestTime":1,"data":null})", true},
      {400, R"({"code":"40725","msg":"","requestTime":1,"data":null})", true},
      {200, R"({"code":"40808","msg":"","requestTime":"1","data":null})", true},
      {503, "", true},
      {403, "", true},
      {400, recorded_answer("bitget_error_400_40034_unknown_symbol_unverified.json"), false},
      {200, recorded_answer("bitget_error_400_40034_unknown_symbol_unverified.json"), false},
      {200, recorded_answer("bitget_error_40037_requestTime_string_2023.json"), false},
      {400, "not json", false},
      {200, R"({"code":45001})", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(refused_by_venue({c.status, c.body, false}), c.refused) << c.status << " " << c.body;
  // The one answer with the last member true. Its body "{}" holds no code, so the refusal has to
  // come from refused_by_any_venue, before the body is parsed.
  EXPECT_TRUE(refused_by_venue({0, "{}", true}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher::bitget
