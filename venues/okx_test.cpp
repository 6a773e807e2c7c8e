// OKX's answers read strictly: the recorded ones and the documentation's
// examples as they are, and hand-made variants for each way an answer can be
// wrong.

#include "venues/okx.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/answer_cases.hpp"
#include "support/recorded.hpp"

namespace zolvan::fetcher::okx {
namespace {
namespace TEST_FILE_ID {

using testing::expect_listings;
using testing::expect_refusals;
using testing::expect_terms;
using testing::listing_case;
using testing::recorded_answer;
using testing::wrong_answer;

/// A successful history answer around `rows`, shaped as recorded.
std::string history(const std::string &rows) {
  // The rows go in as they are, so the caller writes the commas between them and a row need not be
  // an object: history("1") gives `data` as [1], which parses and is refused only when the row is
  // read, while history("") gives an empty array, a success without rows.
  return R"({"code":"0","data":[)" + rows + R"(],"msg":""})";
}

// The hand-made rows here carry no instId and are still accepted: a row is refused for its
// instrument only when it names one that does not match. An answer without rows is no error
// either; it leaves the oldest text empty.
TEST(OkxFundingPage, ReadsTheRealizedRateOfEachRowAndTheOldestTimeAsSent) {
  // The recorded answer was cut after its first row by whoever logged it
  // (", ..."); taking the mark out leaves that row in its envelope.
  auto cut = recorded_answer("okx_funding_rate_history_BTC-USD-SWAP_2026-11-02_first_row.txt");
  // The mark is five characters long. Were it not in the recording, find would give npos and erase
  // would throw std::out_of_range, so a changed recording fails the test instead of being read
  // uncut.
  cut.erase(cut.find(", ..."), 5);
  // A case that stops after `oldest` asks for BTC-USD-SWAP through the member's default. In
  // "oldest in the middle" the second row, 1699971200000, is less than the first, 1700000000000,
  // and takes its place as the oldest; the third, 1699999999999, is not less than the second, so
  // the second's text stays, leading zero included.
  const struct {
    std::string name;
    std::string body;
    std::vector<funding_row> rows;
    std::string oldest;
    std::string inst_id = "BTC-USD-SWAP"; // asked for
  } cases[] = {
      {"recorded, first row", cut, {{1'793'635'200'000, 0.0001}}, "1793635200000"},
      {"unverified",
       recorded_answer("okx_funding_rate_history_BTC-USDT-SWAP_unverified.json"),
       {{1'787'587'200'000, 0.0001},
        {1'787'558'400'000, 0.0001},
        {1'787'529'600'000, 0.0001},
        {1'787'500'800'000, 0.0001}},
       "1787500800000",
       "BTC-USDT-SWAP"},
      // Envelope in another order; realizedRate differs from fundingRate.
      {"documentation",
       recorded_answer("okx_funding_rate_history_DOC_example_BTC-USD-SWAP.json"),
       {{1'703'059'200'000, 0.0000746572360545}, {1'703'030'400'000, 0.0002279755647389}},
       "1703030400000"},
      {"no rows", history(""), {}, ""},
      // Out of order, the oldest is still the least; its text as sent.
      {"oldest in the middle",
       history(R"({"fundingTime":"1700000000000","realizedRate":"-0.0002"},)"
               R"({"fundingTime":"01699971200000","realizedRate":"1e-5"},)"
               R"({"fundingTime":"1699999999999","realizedRate":"0"})"),
       {{1'700'000'000'000, -0.0002}, {1'699'971'200'000, 1e-5}, {1'699'999'999'999, 0.0}},
       "01699971200000"},
      // The code as a JSON number, as answers of 2021 wrote it.
      {"numeric code 0",
       R"({"code":0,"data":[{"fundingTime":"1600000000000","realizedRate":"0.0001"}]})",
       {{1'600'000'000'000, 0.0001}},
       "1600000000000"},
  };
  for (const auto &c : cases) {
    // Every case fails at the same two lines below, so the trace is what tells which one it was. A
    // failed EXPECT lets the loop go on, but an exception from the reader ends the test and leaves
    // the later cases unrun.
    SCOPED_TRACE(c.name);
    const auto page = read_funding_page(c.body, c.inst_id);
    // The rows are compared in the order sent: the reader does not sort them, not even when the
    // oldest is in the middle.
    EXPECT_EQ(page.rows, c.rows);
    // Compared as text, since this string is what the next request sends as `after`; a number
    // turned back into digits would lose the leading zero of "01699971200000".
    EXPECT_EQ(page.oldest_text, c.oldest);
  }
}

// A std::string rather than a literal, so that the cases can append the quoted field name with +.
// The contract list's refusals share it, since both readers name the venue alike and differ in the
// location they report.
const std::string INVALID = "OKX API endpoint returned invalid response: missing or invalid ";

// The checks run in a fixed order, empty body, JSON, code, `data`, then row by row, and the first
// to fail gives the message. A case therefore has to be right in all that comes before the fault
// it is about, or it would be refused for something else.
TEST(OkxFundingPage, RefusesEveryWrongAnswerWithTheBodyAsOriginalMessage) {
  // A code must be an unsigned JSON number or a string of digits alone: -1 is signed, 0.0 is a
  // float, and "0 " holds a space. A well-formed code other than 0 is reported as OKX's error
  // before `data` is looked at. Of the times, 99999999999999999999 is past what 64 bits hold, and
  // of the rates, 1e999 is past the largest double, about 1.8e308.
  const std::vector<wrong_answer> cases = {
      {"", "OKX API endpoint returned empty response"},
      {"<html><body>Too Many Requests</body></html>",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: '<'"},
      {recorded_answer("okx_funding_rate_history_BTC-USD-SWAP_2026-11-02_first_row.txt"),
       "[json.exception.parse_error.101] parse error at line 1, column 194: syntax error while "
       "parsing value - invalid literal; last read: '\"0.0001\"}, .'"},
      // Error answers, whatever their message says or lacks.
      {recorded_answer("okx_error_51001_unknown_instId_2026-09-26.json"),
       "OKX API endpoint returned error code 51001"},
      {recorded_answer("okx_error_50011_HTTP429.json"),
       "OKX API endpoint returned error code 50011"},
      {recorded_answer("okx_error_50011_HTTP429_2021_numeric_code.json"),
       "OKX API endpoint returned error code 50011"},
      {R"({"code":"1","data":[]})", "OKX API endpoint returned error code 1"},
      // The code itself.
      {"[]", INVALID + "'code' field"},
      {R"({"data":[],"msg":""})", INVALID + "'code' field"},
      {R"({"code":null,"data":[]})", INVALID + "'code' field"},
      {R"({"code":"","data":[]})", INVALID + "'code' field"},
      {R"({"code":"-1","data":[]})", INVALID + "'code' field"},
      {R"({"code":-1,"data":[]})", INVALID + "'code' field"},
      {R"({"code":0.0,"data":[]})", INVALID + "'code' field"},
      {R"({"code":"0 ","data":[]})", INVALID + "'code' field"},
      // The rows.
      {R"({"code":"0","msg":""})", INVALID + "'data' field"},
      {R"({"code":"0","data":{}})", INVALID + "'data' field"},
      {history("1"), INVALID + "'fundingTime' field"},
      {history(R"({"realizedRate":"0.0001"})"), INVALID + "'fundingTime' field"},
      {history(R"({"fundingTime":1700000000000,"realizedRate":"0.0001"})"),
       INVALID + "'fundingTime' field"},
      {history(R"({"fundingTime":"1700000000000.5","realizedRate":"0.0001"})"),
       INVALID + "'fundingTime' field"},
      {history(R"({"fundingTime":"-1700000000000","realizedRate":"0.0001"})"),
       INVALID + "'fundingTime' field"},
      {history(R"({"fundingTime":"99999999999999999999","realizedRate":"0.0001"})"),
       INVALID + "'fundingTime' field"},
      // fundingRate alone is not the rate paid.
      {history(R"({"fundingTime":"1700000000000","fundingRate":"0.0001"})"),
       INVALID + "'realizedRate' field"},
      {history(R"({"fundingTime":"1700000000000","realizedRate":0.0001})"),
       INVALID + "'realizedRate' field"},
      {history(R"({"fundingTime":"1700000000000","realizedRate":""})"),
       INVALID + "'realizedRate' field"},
      {history(R"({"fundingTime":"1700000000000","realizedRate":"0.0001x"})"),
       INVALID + "'realizedRate' field"},
      // A bad row after good ones fails the page.
      {history(R"({"fundingTime":"1700000000000","realizedRate":"0.0001"},)"
               R"({"fundingTime":"1699971200000","realizedRate":"abc"})"),
       INVALID + "'realizedRate' field"},
      // No rate paid is infinite or not a number.
      {history(R"({"fundingTime":"1700000000000","realizedRate":"nan"})"),
       INVALID + "'realizedRate' field"},
      {history(R"({"fundingTime":"1700000000000","realizedRate":"inf"})"),
       INVALID + "'realizedRate' field"},
      {history(R"({"fundingTime":"1700000000000","realizedRate":"1e999"})"),
       INVALID + "'realizedRate' field"},
      // A row of another instrument than the one asked for.
      {history(R"({"fundingTime":"1700000000000","instId":"BTC-USD-SWAP","realizedRate":"0"})"),
       INVALID + "'instId' field"},
      {history(R"({"fundingTime":"1700000000000","instId":null,"realizedRate":"0"})"),
       INVALID + "'instId' field"},
      {history(R"({"fundingTime":"1700000000000","instId":"WIF-USDT-SWAP","realizedRate":"0"},)"
               R"({"fundingTime":"1699971200000","instId":"BTC-USDT-SWAP","realizedRate":"0"})"),
       INVALID + "'instId' field"},
  };
  // The instrument asked for matters to the last cases: BTC-USD-SWAP is refused because it is not
  // WIF-USDT-SWAP, and the two-row case passes its first row and fails on its second. Rows without
  // an instId get past that check and reach the field they are about.
  expect_refusals(cases, FETCH_LOCATION,
                  [](const std::string &body) { return read_funding_page(body, "WIF-USDT-SWAP"); });
}

// Read during static initialisation, before the first test runs, and shared by the two tests that
// expect the same two swaps from it.
const std::string TWO_ROWS = recorded_answer("okx_instruments_SWAP_two_rows_fixture.json");

// The filter {""} matches every swap, while an empty list of filters matches none. Several filters
// add up, and lower-case ones match the upper-case names.
TEST(OkxContractList, ListsTheMatchingSwapsAndWhetherTheyStopped) {
  // Each case gives its name, the body, the filters and the swaps expected with whether they
  // stopped. In "states" anything but "live" counts as stopped, "preopen" too, and D-USDT-SWAP,
  // sent first as live and then as suspend, comes out once, as stopped.
  const std::vector<listing_case> cases = {
      {"every one", TWO_ROWS, {""}, {{"BTC-USD-SWAP", false}, {"ETH-USDT-SWAP", false}}},
      {"inverse and linear by coin",
       TWO_ROWS,
       {"btc", "eth"},
       {{"BTC-USD-SWAP", false}, {"ETH-USDT-SWAP", false}}},
      {"by settlement", TWO_ROWS, {"usdt"}, {{"ETH-USDT-SWAP", false}}},
      {"no filter", TWO_ROWS, {}, {}},
      {"unverified",
       recorded_answer("okx_instruments_SWAP_BTC-USDT-SWAP_unverified.json"),
       {"btc"},
       {{"BTC-USDT-SWAP", false}}},
      // The exchange's name has dashes: a Binance-style name does not match.
      {"no dashes",
       recorded_answer("okx_instruments_SWAP_BTC-USDT-SWAP_unverified.json"),
       {"btcusdt"},
       {}},
      {"states",
       R"({"code":"0","data":[{"instId":"A-USDT-SWAP","state":"suspend"},)"
       R"({"instId":"B-USDT-SWAP","state":"preopen"},{"instId":"C-USDT-SWAP","state":"live"},)"
       R"({"instId":"D-USDT-SWAP","state":"live"},{"instId":"D-USDT-SWAP","state":"suspend"}],)"
       R"("msg":""})",
       {"usdt"},
       {{"A-USDT-SWAP", true},
        {"B-USDT-SWAP", true},
        {"C-USDT-SWAP", false},
        {"D-USDT-SWAP", true}}},
      {"empty", R"({"code":"0","data":[],"msg":""})", {""}, {}},
  };
  // The reader takes no filters: it reads the whole list, and the choice is made on its result.
  expect_listings(cases, [](const std::string &body) { return read_contract_list(body); });
}

// Every swap is a perpetual, with no interval in the list; a family not of
// two codes and a contract type of neither kind are nothing.
TEST(OkxContractList, SaysWhatTheListSaysOfEachSwap) {
  // In the odd rows, "A" has one code, "B-USD-X" three and "-USD" an empty base, so none gives a
  // pair; "quanto" is dropped as a kind, and an empty, numeric or absent field gives no value.
  // Such rows are still listed, with their state kept as sent.
  expect_terms(
      {
          {"recorded",
           TWO_ROWS,
           {{"BTC-USD-SWAP", {false, true, {true, "BTC", "USD", "BTC", "inverse", {}, "live"}}},
            {"ETH-USDT-SWAP", {false, true, {true, "ETH", "USDT", "USDT", "linear", {}, "live"}}}}},
          {"unverified",
           recorded_answer("okx_instruments_SWAP_BTC-USDT-SWAP_unverified.json"),
           {{"BTC-USDT-SWAP", {false, true, {true, "BTC", "USDT", "USDT", "linear", {}, "live"}}}}},
          {"missing and odd fields",
           R"({"code":"0","data":[{"instId":"A-SWAP","state":"suspend","instFamily":"A",)"
           R"("ctType":"quanto","settleCcy":""},{"instId":"B-SWAP","state":"live",)"
           R"("instFamily":"B-USD-X","ctType":7,"settleCcy":5},)"
           R"({"instId":"C-SWAP","state":"live","instFamily":"-USD"}],"msg":""})",
           {{"A-SWAP", {true, true, {true, {}, {}, {}, {}, {}, "suspend"}}},
            {"B-SWAP", {false, true, {true, {}, {}, {}, {}, {}, "live"}}},
            {"C-SWAP", {false, true, {true, {}, {}, {}, {}, {}, "live"}}}}},
      },
      [](const std::string &body) { return read_contract_list(body); });
}

// Only instId and state are required of a swap, and one swap lacking either refuses the whole
// list.
TEST(OkxContractList, RefusesEveryWrongAnswerAtItsParseLocation) {
  const std::vector<wrong_answer> cases = {
      {"", "OKX API endpoint returned empty response"},
      {"{", "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
            "while parsing object key - unexpected end of input; expected string literal"},
      {recorded_answer("okx_error_50011_HTTP429.json"),
       "OKX API endpoint returned error code 50011"},
      {R"({"code":"0"})", INVALID + "'data' field"},
      {R"({"code":"0","data":[{"state":"live"}]})", INVALID + "'instId' field"},
      {R"({"code":"0","data":[{"instId":7,"state":"live"}]})", INVALID + "'instId' field"},
      // Strict for every contract, selected or not.
      {R"({"code":"0","data":[{"instId":"BTC-USD-SWAP"}]})", INVALID + "'state' field"},
      {R"({"code":"0","data":[{"instId":"BTC-USD-SWAP","state":null}]})",
       INVALID + "'state' field"},
  };
  // The same faults as on a funding page must be reported here at the list's own location, which
  // tells the two requests apart.
  expect_refusals(cases, JSON_PARSE_LOCATION,
                  [](const std::string &body) { return read_contract_list(body); });
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher::okx
