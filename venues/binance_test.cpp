// Binance's answers read as they always were: a funding page's rows (a rate
// read by its leading number, the JSON library's messages, a bad row reported
// as a failed insert, rows before the window's start counted by their time
// alone) and a contract list. A rate that is no finite number and a row of
// another symbol are invalid fields of the page.

#include "venues/binance.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/answer_cases.hpp"
#include "support/raised.hpp"
#include "support/recorded.hpp"

namespace zolvan::fetcher::binance {
namespace {
namespace TEST_FILE_ID {

using nlohmann::json;
using testing::answer_failure;
using testing::expect_terms;
using testing::failure_of;
using testing::failure_text;
using testing::recorded_answer;

const commons::time_point EPOCH{};
const std::string EMPTY = "Binance API endpoint returned empty response";
const std::string INVALID = "Binance API endpoint returned invalid response: missing or invalid ";

/// The message of the `Error` that `call` throws; fails the test, and gives
/// "", when it throws nothing. Any other exception escapes and fails it too.
template <class Error, class Call> std::string thrown_message(Call call) {
  try {
    call();
  } catch (const Error &e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return "";
}

TEST(BinanceFundingPage, ReadsEachRowAtItsTimeAsSent) {
  const auto start_2026 = commons::from_milliseconds(1'791'302'400'000);
  const struct {
    std::string name;
    std::string body;
    commons::time_point window_start;
    std::vector<funding_row> rows;
  } cases[] = {
      {"recorded, jittered times",
       recorded_answer("fapi_fundingRate_BTCUSDT_limit3_2026-10-07.json"),
       EPOCH,
       {{1'791'273'600'001, -0.00001592},
        {1'791'302'400'000, 0.00002245},
        {1'791'331'200'002, -0.00000743}}},
      // An empty mark price is a member the tool never reads.
      {"recorded, blank mark price",
       recorded_answer("fapi_fundingRate_BTCUSDT_2019_blank_markPrice.json"),
       EPOCH,
       {{1'568'102'400'000, 0.0001}, {1'568'131'200'000, 0.0001}}},
      // A row before the window's start is counted by its time alone: its
      // rate, which is not stored, is not read, even when it could not be.
      {"before the window",
       R"([{"fundingTime":1791273600001,"fundingRate":"not read"},)"
       R"({"fundingTime":1791302400000,"fundingRate":"0.00002245"}])",
       start_2026,
       {{1'791'273'600'001, 0.0}, {1'791'302'400'000, 0.00002245}}},
      {"no rows", "[]", EPOCH, {}},
      // The conversion keeps its ways: white space skipped, text after the
      // number ignored.
      {"the symbol asked, a rate with text around",
       R"([{"symbol":"BTCUSDT","fundingTime":1791302400000,"fundingRate":" 1e-5x"}])",
       EPOCH,
       {{1'791'302'400'000, 0.00001}}},
      // A row without a symbol is taken as the symbol asked for; one not
      // stored is not read for its rate, "nan" or not.
      {"no symbol member",
       R"([{"fundingTime":1791273600001,"fundingRate":"nan"},)"
       R"({"fundingTime":1791302400000,"fundingRate":"0.00002245"}])",
       start_2026,
       {{1'791'273'600'001, 0.0}, {1'791'302'400'000, 0.00002245}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_funding_page(c.body, "BTCUSDT", c.window_start), c.rows);
  }
}

TEST(BinanceFundingPage, RefusesARateNotFiniteAndARowOfAnotherSymbolWithThePage) {
  const auto row = [](const std::string &symbol, const std::string &rate) {
    return R"({"symbol":)" + symbol + R"(,"fundingTime":1791302400000,"fundingRate":")" + rate +
           R"("})";
  };
  const auto good = row(R"("WIFUSDT")", "0.0001");
  const struct {
    std::string body;
    std::string field;
  } cases[] = {
      // Every text the conversion reads as no finite number, in any case,
      // after white space, and after a good row.
      {"[" + row(R"("WIFUSDT")", "nan") + "]", "fundingRate"},
      {"[" + row(R"("WIFUSDT")", "NaN") + "]", "fundingRate"},
      {"[" + row(R"("WIFUSDT")", "-nan(0x1)") + "]", "fundingRate"},
      {"[" + row(R"("WIFUSDT")", "inf") + "]", "fundingRate"},
      {"[" + row(R"("WIFUSDT")", " -Infinity") + "]", "fundingRate"},
      {"[" + good + "," + row(R"("WIFUSDT")", "INF%") + "]", "fundingRate"},
      // Another symbol, in any form, fails before the row is read.
      {"[" + row(R"("BTCUSDT")", "0.0001") + "]", "symbol"},
      {"[" + row(R"("wifusdt")", "0.0001") + "]", "symbol"},
      {"[" + row(R"("")", "0.0001") + "]", "symbol"},
      {"[" + row("null", "0.0001") + "]", "symbol"},
      {"[" + row(R"(["WIFUSDT"])", "0.0001") + "]", "symbol"},
      {"[" + good + "," + row(R"("BTCUSDT")", "") + "]", "symbol"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(failure_of([&] { read_funding_page(c.body, "WIFUSDT", EPOCH); }),
              answer_failure(INVALID + "'" + c.field + "' field", c.body, FETCH_LOCATION));
  }
}

TEST(BinanceFundingPage, RefusesEveryWrongAnswerWithItsReport) {
  const std::string limit_error = recorded_answer("error_limit_over_1000.json");
  const struct {
    std::string body;
    failure_text failure;
  } cases[] = {
      {"", answer_failure(EMPTY, "", FETCH_LOCATION)},
      // What the HTTP client returns for a failed transfer.
      {"{}", answer_failure(INVALID + "'fundings' field", "{}", FETCH_LOCATION)},
      {limit_error, answer_failure(INVALID + "'fundings' field", limit_error, FETCH_LOCATION)},
      {"[{\"fundingTime\":1",
       answer_failure("[json.exception.parse_error.101] parse error at line 1, column 18: "
                      "syntax error while parsing object - unexpected end of input; expected "
                      "'}'",
                      "[{\"fundingTime\":1", FETCH_LOCATION)},
      {"<html>busy</html>",
       answer_failure("[json.exception.parse_error.101] parse error at line 1, column 1: "
                      "syntax error while parsing value - invalid literal; last read: '<'",
                      "<html>busy</html>", FETCH_LOCATION)},
      // A bad row is reported where its insert would be, without the body.
      {R"([{"fundingTime":1791273600001,"fundingRate":""}])", {"stod", "", {INSERT_LOCATION}}},
      {R"([{"fundingTime":"1791273600001","fundingRate":"0.0001"}])",
       {"[json.exception.type_error.302] type must be number, but is string",
        "",
        {INSERT_LOCATION}}},
      {R"([{"fundingRate":"0.0001"}])",
       {"[json.exception.out_of_range.403] key 'fundingTime' not found", "", {INSERT_LOCATION}}},
      {R"([{"fundingTime":1791273600001,"fundingRate":0.0001}])",
       {"[json.exception.type_error.302] type must be string, but is number",
        "",
        {INSERT_LOCATION}}},
      {R"([1791273600001])",
       {"[json.exception.type_error.304] cannot use at() with number", "", {INSERT_LOCATION}}},
      {R"([{"fundingTime":1e300,"fundingRate":"0.0001"}])",
       {"fundingTime out of range", "", {INSERT_LOCATION}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(failure_of([&] { read_funding_page(c.body, "BTCUSDT", EPOCH); }), c.failure);
  }
}

TEST(BinanceEverySymbolPage, ReadsTheWantedSymbolsRowsAndEveryRowsTime) {
  const auto at = commons::from_milliseconds(1'781'078'400'000);
  const auto row = [](const std::string &symbol, const std::string &time, const std::string &rate) {
    return R"({"symbol":)" + symbol + R"(,"fundingTime":)" + time + R"(,"fundingRate":)" + rate +
           "}";
  };
  const auto page = [](const std::vector<std::string> &rows) {
    std::string body = "[";
    for (const auto &each : rows)
      body += (body.size() > 1 ? "," : "") + each;
    return body + "]";
  };
  const struct {
    std::string name;
    std::string body;
    wanted_symbols wanted;
    every_symbol_page read;
  } cases[] = {
      {"recorded, two of its symbols",
       recorded_answer("fapi_fundingRate_no_symbol_2026-06-10_partial.json"),
       {{"TAOUSDT", EPOCH}, {"VICUSDT", EPOCH}, {"BTCUSDT", EPOCH}},
       {15,
        1'781'078'400'011,
        {{"TAOUSDT", funding_row{1'781'078'400'011, 0.00005}},
         {"VICUSDT", funding_row{1'781'078'400'011, -0.00007543}}},
        false}},
      {"no rows", "[]", {{"BTCUSDT", EPOCH}}, {0, std::nullopt, {}, false}},
      // Another symbol's row counts by its time alone, however bad its rate;
      // a wanted one before its time too, as on a page of its own.
      {"rates read from each symbol's time",
       page({row(R"("BTCUSDT")", "1781078400011", R"("not read")"),
             row(R"("ETHUSDT")", "1781107200000", R"("nan")"),
             row(R"("BTCUSDT")", "1781107200003", R"(" 1e-4x")")}),
       {{"BTCUSDT", at + std::chrono::hours(8)}},
       {3,
        1'781'107'200'003,
        {{"BTCUSDT", funding_row{1'781'078'400'011, 0.0}},
         {"BTCUSDT", funding_row{1'781'107'200'003, 0.0001}}},
        false}},
      // A row that cannot be read is kept without its funding, whatever
      // failed; the page goes on.
      {"unreadable rows of a wanted symbol",
       page({row(R"("BTCUSDT")", "1781078400011", R"("nan")"),
             row(R"("BTCUSDT")", R"("1781078400011")", R"("0.0001")"),
             row(R"("BTCUSDT")", "1e300", R"("0.0001")"),
             row(R"("BTCUSDT")", "1781078400011", "0.0001"),
             row(R"("ETHUSDT")", "1781078400012", R"("0.0001")")}),
       {{"BTCUSDT", EPOCH}, {"ETHUSDT", EPOCH}},
       {5,
        1'781'078'400'012,
        {{"BTCUSDT", std::nullopt},
         {"BTCUSDT", std::nullopt},
         {"BTCUSDT", std::nullopt},
         {"BTCUSDT", std::nullopt},
         {"ETHUSDT", funding_row{1'781'078'400'012, 0.0001}}},
        false}},
      // Whose a row is must be read; its time still moves the pages on.
      {"rows whose symbol cannot be read",
       page({row("null", "1781078400011", R"("0.0001")"),
             row(R"(["BTCUSDT"])", "1781078400012", R"("0.0001")"), "7",
             R"({"fundingTime":1781078400013,"fundingRate":"0.0001"})"}),
       {{"BTCUSDT", EPOCH}},
       {4, 1'781'078'400'013, {}, true}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_every_symbol_page(c.body, c.wanted), c.read);
  }
}

// A page that cannot be read at all fails as a symbol's page does.
TEST(BinanceEverySymbolPage, RefusesAnAnswerThatIsNoArrayAsASymbolsPage) {
  for (const std::string body : {"", "{}", "<html>busy</html>", R"({"code":-1003})", "[1"}) {
    SCOPED_TRACE(body);
    const auto failure = failure_of([&] { read_every_symbol_page(body, {{"BTCUSDT", EPOCH}}); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure, failure_of([&] { read_funding_page(body, "BTCUSDT", EPOCH); }));
  }
}

TEST(BinanceContractList, ListsEveryContractAndWhetherItStopped) {
  const struct {
    std::string name;
    std::string body;
    const char *status_member;
    testing::stopped_by_symbol listed;
  } cases[] = {
      {"USD-M, recorded",
       recorded_answer("fapi_exchangeInfo_2021-09-06_subset.json"),
       "status",
       {{"1000SHIBUSDT", false},
        {"BTCSTUSDT", true},
        {"BTCUSDT", false},
        {"BTCUSDT_210924", false}}},
      {"COIN-M, recorded",
       recorded_answer("dapi_exchangeInfo_2021-12-23_trimmed.json"),
       "contractStatus",
       {{"BTCUSD_211231", false}, {"BTCUSD_PERP", false}}},
      // Listed twice, once stopped: stopped. No status: still trading.
      {"twice, and without a status",
       R"({"symbols":[{"symbol":"A","status":"TRADING"},{"symbol":"A","status":"BREAK"},)"
       R"({"symbol":"B"}]})",
       "status",
       {{"A", true}, {"B", false}}},
      {"empty", R"({"symbols":[]})", "status", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::stopped_of(read_contract_list(c.body, c.status_member, "linear")), c.listed);
  }
}

// Quarterlies and a contract whose type is empty are listed, not perpetual,
// yet still selected by a filter as before; a field missing or of another
// kind is nothing, never a failure.
TEST(BinanceContractList, SaysWhatTheListSaysOfEachContract) {
  const auto linear = [](bool stopped, bool perpetual, const char *base, const char *status) {
    return listed_contract{stopped, true, {perpetual, base, "USDT", "USDT", "linear", {}, status}};
  };
  const auto inverse = [](bool perpetual) {
    return listed_contract{false, true, {perpetual, "BTC", "USD", "BTC", "inverse", {}, "TRADING"}};
  };
  expect_terms(
      {
          {"USD-M, recorded",
           recorded_answer("fapi_exchangeInfo_2021-09-06_subset.json"),
           {{"1000SHIBUSDT", linear(false, true, "1000SHIB", "TRADING")},
            {"BTCSTUSDT", linear(true, false, "BTCST", "PENDING_TRADING")},
            {"BTCUSDT", linear(false, true, "BTC", "TRADING")},
            {"BTCUSDT_210924", linear(false, false, "BTC", "TRADING")}}},
          {"missing and odd fields",
           R"({"symbols":[{"symbol":"A","contractType":"TRADIFI_PERPETUAL","baseAsset":7,)"
           R"("quoteAsset":"","marginAsset":null,"status":["TRADING"]},{"symbol":"B"}]})",
           {{"A", {false, true, {true, {}, {}, {}, "linear", {}, {}}}},
            {"B", {false, true, {false, {}, {}, {}, "linear", {}, {}}}}}},
      },
      [](const std::string &body) { return read_contract_list(body, "status", "linear"); });
  expect_terms({{"COIN-M, recorded",
                 recorded_answer("dapi_exchangeInfo_2021-12-23_trimmed.json"),
                 {{"BTCUSD_211231", inverse(false)}, {"BTCUSD_PERP", inverse(true)}}}},
               [](const std::string &body) {
                 return read_contract_list(body, "contractStatus", "inverse");
               });
}

TEST(BinanceContractList, RefusesEveryWrongAnswerWithItsReport) {
  const struct {
    std::string body;
    failure_text failure;
  } cases[] = {
      {"", answer_failure(EMPTY, "", FETCH_LOCATION)},
      {"{}", answer_failure(INVALID + "'symbols' field", "{}", JSON_PARSE_LOCATION)},
      {R"({"symbols":{}})",
       answer_failure(INVALID + "'symbols' field", R"({"symbols":{}})", JSON_PARSE_LOCATION)},
      {"nope", answer_failure("[json.exception.parse_error.101] parse error at line 1, column 2: "
                              "syntax error while parsing value - invalid literal; last read: 'no'",
                              "nope", JSON_PARSE_LOCATION)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(failure_of([&] { read_contract_list(c.body, "status", "linear"); }), c.failure);
  }
  // A bad element gets the library's own error, which the fetch reports at
  // its location without the body.
  const struct {
    const char *body;
    const char *message;
  } bad_elements[] = {
      {R"({"symbols":[{"status":"TRADING"}]})",
       "[json.exception.out_of_range.403] key 'symbol' not found"},
      {R"({"symbols":[{"symbol":7}]})",
       "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"symbols":["BTCUSDT"]})", "[json.exception.type_error.304] cannot use at() with string"},
  };
  for (const auto &c : bad_elements) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(
        thrown_message<json::exception>([&] { read_contract_list(c.body, "status", "linear"); }),
        c.message);
  }
}

TEST(FundingTimeMilliseconds, ReadsNumbersTruncatingFractions) {
  const struct {
    json row;
    std::int64_t milliseconds;
  } cases[] = {
      {{{"fundingTime", 1'700'000'000'004}}, 1'700'000'000'004},
      {{{"fundingTime", -5}}, -5},
      {{{"fundingTime", 0}}, 0},
      {{{"fundingTime", 1'700'000'000'004.9}}, 1'700'000'000'004},
      {{{"fundingTime", -1.9}}, -1},
      {{{"fundingTime", 0.5}}, 0},
      // Year 2255: far, but a time point still holds it.
      {{{"fundingTime", 9'000'000'000'000}}, 9'000'000'000'000},
      {json::parse(R"({"fundingTime": 1700000000004})"), 1'700'000'000'004},
  };
  for (const auto &c : cases)
    EXPECT_EQ(funding_time_milliseconds(c.row), c.milliseconds) << c.row.dump();
}

TEST(FundingTimeMilliseconds, RejectsWhatIsNotATimeWithTheLibrarysMessage) {
  const struct {
    json row;
    const char *message;
  } cases[] = {
      // The library would read a boolean as 0 or 1.
      {{{"fundingTime", true}},
       "[json.exception.type_error.302] type must be number, but is boolean"},
      {{{"fundingTime", "1700000000000"}},
       "[json.exception.type_error.302] type must be number, but is string"},
      {{{"fundingTime", nullptr}},
       "[json.exception.type_error.302] type must be number, but is null"},
      {{{"fundingTime", json::array({1})}},
       "[json.exception.type_error.302] type must be number, but is array"},
      {{{"fundingRate", "0.0001"}},
       "[json.exception.out_of_range.403] key 'fundingTime' not found"},
      {json::array({1'700'000'000'000, "0.0001"}),
       "[json.exception.type_error.304] cannot use at() with array"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.row.dump());
    EXPECT_EQ(thrown_message<json::exception>([&] { funding_time_milliseconds(c.row); }),
              c.message);
  }
}

TEST(FundingTimeMilliseconds, RejectsTimesATimePointCannotHold) {
  const json too_far[] = {
      1e300,
      -1e300,
      9.3e15,
      json::parse("18446744073709551615"),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max() / 1000, // in ms: past the nanosecond range
  };
  for (const auto &time : too_far)
    EXPECT_THROW(funding_time_milliseconds({{"fundingTime", time}}), std::out_of_range)
        << time.dump();
}

TEST(FundingRate, ConvertsTheDecimalTextAtItsStart) {
  const struct {
    const char *text;
    double rate;
  } cases[] = {
      {"0.00010000", 0.0001}, {"-0.00030000", -0.0003},
      {"1e-5x", 0.00001}, // what follows the number is ignored
      {" 0.1", 0.1},      // leading white space is skipped
      {"\t\n-2.5", -2.5},     {"0", 0.0},
      {"3.75%", 3.75},
  };
  for (const auto &c : cases)
    EXPECT_EQ(funding_rate({{"fundingRate", c.text}}), c.rate) << c.text;
}

TEST(FundingRate, RejectsTextWithoutANumberOrOutOfRange) {
  for (const char *text : {"", "abc", " ", "x0.1", "."}) {
    SCOPED_TRACE(std::string("'") + text + "'");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] {
                funding_rate({{"fundingRate", text}});
              }),
              "stod");
  }
  for (const char *text : {"1e999", "-1e999", "1e-400"}) {
    SCOPED_TRACE(std::string("'") + text + "'");
    EXPECT_EQ(thrown_message<std::out_of_range>([&] {
                funding_rate({{"fundingRate", text}});
              }),
              "stod");
  }
}

TEST(FundingRate, RejectsWhatIsNotAStringWithTheLibrarysMessage) {
  const struct {
    json row;
    const char *message;
  } cases[] = {
      {{{"fundingRate", 0.0001}},
       "[json.exception.type_error.302] type must be string, but is number"},
      {{{"fundingRate", false}},
       "[json.exception.type_error.302] type must be string, but is boolean"},
      {{{"fundingRate", nullptr}},
       "[json.exception.type_error.302] type must be string, but is null"},
      {{{"fundingTime", 1}}, "[json.exception.out_of_range.403] key 'fundingRate' not found"},
      {json("0.0001"), "[json.exception.type_error.304] cannot use at() with string"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.row.dump());
    EXPECT_EQ(thrown_message<json::exception>([&] { funding_rate(c.row); }), c.message);
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher::binance
