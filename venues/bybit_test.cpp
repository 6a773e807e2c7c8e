// Bybit's answers read strictly: the recorded ones and the documentation's
// examples as they are, and hand-made variants for each way an answer can be
// wrong.

#include "venues/bybit.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/answer_cases.hpp"
#include "support/recorded.hpp"

namespace zolvan::fetcher::bybit {
namespace {
namespace TEST_FILE_ID {

using testing::expect_refusals;
using testing::expect_terms;
using testing::recorded_answer;
using testing::wrong_answer;

/// A successful answer around `list`, shaped as recorded.
std::string answer(const std::string &list, const std::string &cursor_member = "") {
  // `list` goes between the brackets as raw JSON, so several entries need their own commas, and
  // `""` gives an empty array. `cursor_member` follows the closing bracket directly and so has to
  // bring its leading comma, as in `,"nextPageCursor":""`. Left out, the result has no cursor:
  // funding pages read fine without one, contract pages are refused.
  return R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)" + list + "]" +
         cursor_member + R"(},"retExtInfo":{},"time":1793648951362})";
}

// Rows are compared as one vector, so their number and order count: the reader neither sorts nor
// drops any. The out-of-order case sends 1700000000000, 1699971200000, 1699999999999 and expects
// them back in that order. Cases that name no symbol ask for BTCUSDT.
TEST(BybitFundingPage, ReadsEachRow) {
  const struct {
    std::string name;
    std::string body;
    std::vector<funding_row> rows;
    std::string symbol = "BTCUSDT"; // asked for
  } cases[] = {
      {"recorded",
       recorded_answer("bybit_funding_history_linear_BTCUSDT_2026-11-02.json"),
       {{1'793'635'200'000, 0.00009346},
        {1'793'606'400'000, 0.00005216},
        {1'793'577'600'000, 0.0000959}}},
      {"testnet, reflowed",
       recorded_answer("bybit_funding_history_linear_BTCUSDT_testnet_2026-08-07_reflowed.json"),
       {{1'786'060'800'000, 0.0001}, {1'786'032'000'000, -0.005}, {1'786'003'200'000, -0.005}}},
      {"documentation",
       recorded_answer("bybit_funding_history_DOC_example_ETHPERP.json"),
       {{1'672'041'600'000, 0.0001}},
       "ETHPERP"},
      {"no rows", answer(""), {}},
      // A row without its symbol is taken as the symbol asked for.
      {"out of order",
       answer(R"({"symbol":"X","fundingRate":"1E-4","fundingRateTimestamp":"1700000000000"},)"
              R"({"fundingRate":"0","fundingRateTimestamp":"1699971200000"},)"
              R"({"symbol":"X","fundingRate":"-0.0003","fundingRateTimestamp":"1699999999999"})"),
       {{1'700'000'000'000, 1e-4}, {1'699'971'200'000, 0.0}, {1'699'999'999'999, -0.0003}},
       "X"},
  };
  for (const auto &c : cases) {
    // The cases share one expectation, so a failure could not be told apart without the name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_funding_page(c.body, c.symbol), c.rows);
  }
}

// Ends in a space because each case appends the quoted field name. It has to be defined above the
// tables that use it: globals of one source file are initialised in the order of their
// definitions.
const std::string INVALID = "Bybit API endpoint returned invalid response: missing or invalid ";

/// What every Bybit answer can get wrong, funding page or contract page.
const std::vector<wrong_answer> WRONG_ENVELOPES = {
    {"", "Bybit API endpoint returned empty response"},
    // Past its rate limit Bybit answers HTTP 403 with a body that is not JSON.
    {"<html><head><title>403 Forbidden</title></head></html>",
     "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
     "parsing value - invalid literal; last read: '<'"},
    // Error answers, whatever their message says.
    {recorded_answer("bybit_error_10001_symbol_invalid_2026-09-25.json"),
     "Bybit API endpoint returned error code 10001"},
    {recorded_answer("bybit_error_10006_too_many_visits_2023.json"),
     "Bybit API endpoint returned error code 10006"},
    {R"({"retCode":-1,"result":{}})", "Bybit API endpoint returned error code -1"},
    // The code itself.
    {"[]", INVALID + "'retCode' field"},
    {R"({"retMsg":"OK","result":{"list":[]}})", INVALID + "'retCode' field"},
    {R"({"retCode":"0","result":{"list":[]}})", INVALID + "'retCode' field"},
    {R"({"retCode":0.0,"result":{"list":[]}})", INVALID + "'retCode' field"},
    {R"({"retCode":null,"result":{"list":[]}})", INVALID + "'retCode' field"},
    // Its result.
    {R"({"retCode":0,"retMsg":"OK"})", INVALID + "'result' field"},
    {R"({"retCode":0,"result":[]})", INVALID + "'result' field"},
    {R"({"retCode":0,"result":{}})", INVALID + "'list' field"},
    {R"({"retCode":0,"result":{"list":{}}})", INVALID + "'list' field"},
};

// The envelope is checked first, then each row's symbol, then its timestamp, then its rate. The
// first failure throws, so the expected message depends on that order as well as on what is wrong.
TEST(BybitFundingPage, RefusesEveryWrongAnswerWithTheBodyAsOriginalMessage) {
  // Both arguments are pasted in as raw JSON, so a case chooses the type as well as the value:
  // `"0.0001"` with its quotes is a string and passes, a bare 0.0001 is a number and is refused.
  // The same holds for the timestamp.
  const auto row = [](const std::string &rate, const std::string &timestamp) {
    return answer(R"({"symbol":"BTCUSDT","fundingRate":)" + rate + R"(,"fundingRateTimestamp":)" +
                  timestamp + "}");
  };
  // A copy, since the shared table is const and the contract page test needs it too. It suits both
  // readers because each calls result_of before it looks at a row or a cursor.
  auto cases = WRONG_ENVELOPES;
  // The bare `1` is no object, yet the symbol check lets it by, as it does a row without a symbol.
  // The timestamp is then the first field missed, because the braces of `funding_row{...}`
  // evaluate left to right; reading the rate first would change this message.
  const std::vector<wrong_answer> rows = {
      {answer("1"), INVALID + "'fundingRateTimestamp' field"},
      {answer(R"({"symbol":"BTCUSDT","fundingRate":"0.0001"})"),
       INVALID + "'fundingRateTimestamp' field"},
      {row(R"("0.0001")", "1793635200000"), INVALID + "'fundingRateTimestamp' field"},
      {row(R"("0.0001")", R"("1793635200000.0")"), INVALID + "'fundingRateTimestamp' field"},
      {row(R"("0.0001")", R"("-1793635200000")"), INVALID + "'fundingRateTimestamp' field"},
      {row(R"("0.0001")", R"("")"), INVALID + "'fundingRateTimestamp' field"},
      {row("0.0001", R"("1793635200000")"), INVALID + "'fundingRate' field"},
      {row(R"("")", R"("1793635200000")"), INVALID + "'fundingRate' field"},
      {row(R"("0,0001")", R"("1793635200000")"), INVALID + "'fundingRate' field"},
      {row(R"("NaN")", R"("1793635200000")"), INVALID + "'fundingRate' field"},
      {row(R"("nan")", R"("1793635200000")"), INVALID + "'fundingRate' field"},
      {row(R"("-inf")", R"("1793635200000")"), INVALID + "'fundingRate' field"},
      // A row of another symbol than the one asked for.
      {answer(R"({"symbol":"BTCUSD","fundingRate":"0","fundingRateTimestamp":"1793635200000"})"),
       INVALID + "'symbol' field"},
      {answer(R"({"symbol":1,"fundingRate":"0","fundingRateTimestamp":"1793635200000"})"),
       INVALID + "'symbol' field"},
  };
  cases.insert(cases.end(), rows.begin(), rows.end());
  // The symbol asked for matches the one `row` writes, so those cases get past the symbol check
  // and reach the field they are about.
  expect_refusals(cases, FETCH_LOCATION,
                  [](const std::string &body) { return read_funding_page(body, "BTCUSDT"); });
}

// Holds just the three fields a contract page insists on. Coins and funding interval are absent,
// so the pages built from it also rely on those being optional. The values are not escaped and
// must hold no quotes or backslashes.
std::string instrument(const std::string &symbol, const std::string &type,
                       const std::string &status) {
  return R"({"symbol":")" + symbol + R"(","contractType":")" + type + R"(","status":")" + status +
         R"("})";
}

// In `a%253Db+c%2Fd%2bx`, `%25` becomes `%` and the loop moves on past its digits, so the `3D`
// after it is copied as plain text and `%3D` stays in the cursor. `%2F` and `%2b` show that
// hexadecimal digits of either case are read.
TEST(BybitContractPage, ListsTheMatchingPerpetualsAndTheNextCursorDecodedOnce) {
  const struct {
    std::string name;
    std::string body;
    std::set<std::string> filters;
    testing::stopped_by_symbol contracts;
    std::string cursor;
    bool last;
  } cases[] = {
      {"unverified, one page",
       recorded_answer("bybit_instruments_info_linear_BTCUSDT_2026-08-24.json"),
       {"btc"},
       {{"BTCUSDT", false}},
       "",
       true},
      {"unverified, filtered out",
       recorded_answer("bybit_instruments_info_linear_BTCUSDT_2026-08-24.json"),
       {"eth"},
       {},
       "",
       true},
      // A cursor on what is the last page: one more request finds the end.
      {"documentation, pre-launch",
       recorded_answer("bybit_instruments_info_DOC_example_prelaunch_with_cursor.json"),
       {"bio"},
       {{"BIOUSDT", true}},
       "first=BIOUSDT&last=BIOUSDT",
       false},
      {"delivery futures left out",
       answer(instrument("BTCUSDT", "LinearPerpetual", "Trading") + "," +
                  instrument("BTC-26DEC25", "LinearFutures", "Trading") + "," +
                  instrument("BTCUSDH26", "InverseFutures", "Trading") + "," +
                  instrument("BTCUSD", "InversePerpetual", "Trading") + "," +
                  instrument("BTCPERP", "LinearPerpetual", "Settling") + "," +
                  instrument("BTCUSDC", "LinearPerpetual", "Closed") + "," +
                  instrument("ETHUSDT", "LinearPerpetual", "Trading"),
              R"(,"nextPageCursor":"next%3DBTC")"),
       {"btc"},
       {{"BTCPERP", true}, {"BTCUSD", false}, {"BTCUSDC", true}, {"BTCUSDT", false}},
       "next=BTC",
       false},
      {"listed twice",
       answer(instrument("BTCUSDT", "LinearPerpetual", "Trading") + "," +
                  instrument("BTCUSDT", "LinearPerpetual", "Settling"),
              R"(,"nextPageCursor":"")"),
       {""},
       {{"BTCUSDT", true}},
       "",
       true},
      {"empty page with a cursor",
       answer("", R"(,"nextPageCursor":"a%3Db")"),
       {""},
       {},
       "a=b",
       true},
      // Decoded once: an encoded "%" stays encoded once, "+" is no space.
      {"decoded once",
       answer(instrument("ETHUSDT", "LinearPerpetual", "Trading"),
              R"(,"nextPageCursor":"a%253Db+c%2Fd%2bx")"),
       {"btc"},
       {},
       "a%3Db+c/d+x",
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The category does not filter: it is stored as each contract's kind. The inverse BTCUSD in
    // the delivery futures case is therefore kept although the page is read as "linear".
    const auto page = read_contract_page(c.body, "linear");
    // The page keeps all its contracts and selection comes afterwards. Of the seven in the
    // delivery futures case, four remain: the two futures go because they are not perpetual,
    // ETHUSDT because "btc" does not match it.
    EXPECT_EQ(testing::stopped_of(selected_contracts(page.contracts, c.filters)), c.contracts);
    // read_contract_list passes this value on as a request parameter, which is encoded again on
    // sending. Left undecoded, `next%3DBTC` would go out as `next%253DBTC`, a different cursor.
    EXPECT_EQ(page.next_cursor, c.cursor);
    // Judged on the list as sent, before any filter: "decoded once" selects nothing and still is
    // not the last page. read_contract_list stops on this flag alone. With an empty cursor and a
    // false flag it would send no cursor and start again from the first page.
    EXPECT_EQ(page.last, c.last);
  }
}

TEST(BybitContractPage, RefusesEveryWrongAnswerAtItsParseLocation) {
  auto cases = WRONG_ENVELOPES;
  // A contract with nothing wrong, so that in the cases using it the cursor is the one fault.
  const auto trading = instrument("ETHUSDT", "LinearPerpetual", "Trading");
  // The cursor is read before the contracts, so cases about a contract's field carry a valid empty
  // cursor; without it the message would name nextPageCursor. `a%3` ends before its second digit,
  // and `a%zzb` has two characters there that are not hexadecimal.
  const std::vector<wrong_answer> pages = {
      {answer(trading), INVALID + "'nextPageCursor' field"},
      {answer(trading, R"(,"nextPageCursor":null)"), INVALID + "'nextPageCursor' field"},
      {answer(trading, R"(,"nextPageCursor":"a%3")"), INVALID + "'nextPageCursor' field"},
      {answer(trading, R"(,"nextPageCursor":"a%zzb")"), INVALID + "'nextPageCursor' field"},
      // Strict for every contract, selected or not.
      {answer(R"({"contractType":"LinearPerpetual","status":"Trading"})",
              R"(,"nextPageCursor":"")"),
       INVALID + "'symbol' field"},
      {answer(R"({"symbol":"ETHUSDT","status":"Trading"})", R"(,"nextPageCursor":"")"),
       INVALID + "'contractType' field"},
      {answer(R"({"symbol":"ETHUSDT","contractType":"LinearPerpetual","status":1})",
              R"(,"nextPageCursor":"")"),
       INVALID + "'status' field"},
  };
  cases.insert(cases.end(), pages.begin(), pages.end());
  expect_refusals(cases, JSON_PARSE_LOCATION,
                  [](const std::string &body) { return read_contract_page(body, "linear"); });
}

// Futures are listed, not perpetual, and no filter selects them; the kind is
// the category asked; a field missing or of another kind is nothing.
TEST(BybitContractPage, SaysWhatTheListSaysOfEachContract) {
  // Binds the category and returns a reader that takes just the body. The inner lambda captures
  // `category` by value because it outlives the call whose reference parameter it was.
  const auto contracts = [](const std::string &category) {
    return [category](const std::string &body) {
      return read_contract_page(body, category).contracts;
    };
  };
  // Expected values follow the order in read_contract_page: stopped, perpetual, then the terms,
  // which repeat perpetual and go on with base, quote and settle coin, kind, hours and status.
  // Minutes are divided by 60, so 480 gives 8.0 and 60 gives 1.0. An interval of 0 gives nothing,
  // while the string "480" still counts as a number.
  expect_terms(
      {
          {"unverified",
           recorded_answer("bybit_instruments_info_linear_BTCUSDT_2026-08-24.json"),
           {{"BTCUSDT", {false, true, {true, "BTC", "USDT", "USDT", "linear", 8.0, "Trading"}}}}},
          {"documentation, pre-launch",
           recorded_answer("bybit_instruments_info_DOC_example_prelaunch_with_cursor.json"),
           {{"BIOUSDT", {true, true, {true, "BIO", "USDT", "USDT", "linear", 8.0, "PreLaunch"}}}}},
          {"a future, an hourly one, odd fields",
           answer(R"({"symbol":"BTC-26DEC25","contractType":"LinearFutures","status":"Trading",)"
                  R"("baseCoin":"BTC","quoteCoin":"USDT","settleCoin":"USDT","fundingInterval":0})"
                  R"(,{"symbol":"X","contractType":"LinearPerpetual","status":"Trading",)"
                  R"("fundingInterval":60},{"symbol":"Y","contractType":"LinearPerpetual",)"
                  R"("status":"Trading","baseCoin":1,"quoteCoin":null,"fundingInterval":"480"})",
                  R"(,"nextPageCursor":"")"),
           {{"BTC-26DEC25",
             {false, false, {false, "BTC", "USDT", "USDT", "linear", {}, "Trading"}}},
            {"X", {false, true, {true, {}, {}, {}, "linear", 1.0, "Trading"}}},
            {"Y", {false, true, {true, {}, {}, {}, "linear", 8.0, "Trading"}}}}},
      },
      contracts("linear"));
  // `answer` writes "linear" as the category inside the result, yet the kind expected is
  // "inverse": it comes from the argument, and the category in the body is not read.
  expect_terms(
      {{"inverse",
        answer(R"({"symbol":"BTCUSD","contractType":"InversePerpetual",)"
               R"("status":"Trading","baseCoin":"BTC","quoteCoin":"USD",)"
               R"("settleCoin":"BTC","fundingInterval":480})",
               R"(,"nextPageCursor":"")"),
        {{"BTCUSD", {false, true, {true, "BTC", "USD", "BTC", "inverse", 8.0, "Trading"}}}}}},
      contracts("inverse"));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher::bybit
