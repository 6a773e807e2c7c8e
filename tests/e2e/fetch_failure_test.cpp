// End to end: how a fetch of each venue fails on its bad answers, its limits
// and broken connections, and what it keeps and still does afterwards.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <utility>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"
#include "support/venue_answers.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;

// Where each venue's fetch reports a failure, and where its list reading does.
const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string JSON_PARSE = FETCH + "::json_parse";
const std::string INSERT = FETCH + "::insert_funding";
const std::string OKX_FETCH = "zolvan::fetcher::okx::fetch_fundings()";
const std::string OKX_LIST = OKX_FETCH + "::json_parse";
const std::string BYBIT_FETCH = "zolvan::fetcher::bybit::fetch_fundings()";
const std::string BYBIT_LIST = BYBIT_FETCH + "::json_parse";
const std::string GATE_FETCH = "zolvan::fetcher::gate::fetch_fundings()";
const std::string GATE_LIST = GATE_FETCH + "::json_parse";
const std::string BITGET_FETCH = "zolvan::fetcher::bitget::fetch_fundings()";
const std::string BITGET_LIST = BITGET_FETCH + "::json_parse";

const std::string EMPTY_RESPONSE = "Binance API endpoint returned empty response";
const std::string NO_SYMBOLS =
    "Binance API endpoint returned invalid response: missing or invalid 'symbols' field";

// The bodies of the mock's faults and of the recorded answers it sends.
const std::string NOT_JSON_BODY = "Service busy";
const std::string OKX_TOO_FREQUENT_2021 = "okx_error_50011_HTTP429_2021_numeric_code.json";
const std::string OKX_TOO_FREQUENT_2021_BODY = R"({"msg":"Requests too frequent.","code":50011})";
const std::string BITGET_TOO_MANY_REQUESTS_BODY = R"({"code":"429","msg":"Too Many Requests"})";
// What Bitget answers during a release, its members as the mock's
// configuration orders them.
const std::string BITGET_RELEASE_BODY =
    R"({"code":"45001","data":null,"msg":"System maintenance","requestTime":"1790358274804"})";
// What the mock answers an address over Bybit's limit.
const std::string BYBIT_BANNED_BODY = "access too frequent";

exception_report error_label(const std::string &label, const std::string &body,
                             const std::string &location) {
  return {"Gate API endpoint returned error label " + label, body, {location, GATE_FETCH}};
}

exception_report error_code(const std::string &venue, const std::string &code,
                            const std::string &body, const std::string &location,
                            const std::string &fetch) {
  return {venue + " API endpoint returned error code " + code, body, {location, fetch}};
}

/// A transport failure: the HTTP client hands over "{}" for the body.
exception_report transfer_failed(const std::string &venue, const std::string &field,
                                 const std::string &fetch) {
  return {venue + " API endpoint returned invalid response: missing or invalid '" + field +
              "' field",
          "{}",
          {fetch, fetch}};
}

/// One contract of the mock: its history's API and its symbol.
using contract_ref = std::pair<std::string, std::string>;

/// A venue's run as this table starts it: the mock's configuration without
/// faults, the command line, the contracts such a run stores from the period
/// start on, and the contract list the run goes on with after a failure.
struct venue_run {
  json config;
  std::vector<std::string> args;
  std::int64_t start;
  std::vector<contract_ref> contracts;
  std::string last_list; // its log line
};

// Binance: COIN-M's contracts of "btc", one of three rows and one of one,
// then USD-M, whose contract does not match.
venue_run binance_run(const fs::path &db) {
  const auto base = latest_funding_boundary();
  const auto start = base - 10 * INTERVAL;
  return {mock_config({perpetual("BTCUSD_PERP", base - 3 * INTERVAL, 3),
                       perpetual("BTCUSD_PERP2", base, 1)},
                      {perpetual("ETHUSDT", base - 3 * INTERVAL, 3)}),
          fetch_args(db, {"btc"}, {.start_ms = start}),
          start,
          {{"dapi", "BTCUSD_PERP"}, {"dapi", "BTCUSD_PERP2"}},
          "Fetching USD-M symbols list from Binance API endpoint..."};
}

// Two OKX swaps, then Bybit's two inverse perpetuals and one linear one, each
// of five rows, backfilled and audited in one run: the audit's alert rules
// give the status, and a symbol whose backfill a failure cut short needs a
// person.
venue_run okx_then_bybit_run(const fs::path &db) {
  const auto base = latest_funding_boundary();
  const auto first = base - 4 * INTERVAL;
  const auto start = base - 10 * INTERVAL;
  auto args = fetch_args(db, {"btc", "eth"}, {.start_ms = start}, {"okx", "bybit"});
  args.insert(args.end(), {"--audit", "fundings"});
  return {with_venues(mock_config({}, {}),
                      {okx_swap("BTC-USDT-SWAP", first, 5), okx_swap("ETH-USDT-SWAP", first, 5)},
                      {bybit_perpetual("BTCUSD", first, 5), bybit_perpetual("ETHUSD", first, 5)},
                      {bybit_perpetual("BTCUSDT", first, 5)}),
          args,
          start,
          {{"okx", "BTC-USDT-SWAP"},
           {"okx", "ETH-USDT-SWAP"},
           {"bybit", "BTCUSD"},
           {"bybit", "ETHUSD"},
           {"bybit", "BTCUSDT"}},
          "Fetching Bybit linear contracts list from Bybit API endpoint..."};
}

// Gate's two USDT-settled contracts and one BTC-settled, each of five rows,
// backfilled and audited in one run: as OKX's and Bybit's, a backfill cut short
// needs a person.
venue_run gate_run(const fs::path &db) {
  const auto base = latest_funding_boundary();
  const auto first = base - 4 * INTERVAL;
  const auto start = base - 10 * INTERVAL;
  auto args = fetch_args(db, {"btc", "eth"}, {.start_ms = start}, {"gate"});
  args.insert(args.end(), {"--audit", "fundings"});
  return {with_gate(mock_config({}, {}),
                    {gate_contract("BTC_USDT", first, 5), gate_contract("ETH_USDT", first, 5)},
                    {gate_contract("BTC_USD", first, 5)}),
          args,
          start,
          {{"gate", "BTC_USDT"}, {"gate", "ETH_USDT"}, {"gate", "BTC_USD"}},
          "Fetching Gate btc contracts list from Gate API endpoint..."};
}

// Bitget's three product types: two USDT-M perpetuals, one coin-M and one
// USDC-M, each of five rows, backfilled and audited in one run.
venue_run bitget_run(const fs::path &db) {
  const auto base = latest_funding_boundary();
  const auto first = base - 4 * INTERVAL;
  const auto start = base - 10 * INTERVAL;
  auto args = fetch_args(db, {"btc", "eth"}, {.start_ms = start}, {"bitget"});
  args.insert(args.end(), {"--audit", "fundings"});
  return {
      with_bitget(mock_config({}, {}),
                  {bitget_perpetual("BTCUSDT", first, 5), bitget_perpetual("ETHUSDT", first, 5)},
                  {bitget_perpetual("BTCUSD", first, 5)}, {bitget_perpetual("BTCPERP", first, 5)}),
      args,
      start,
      {{"bitget", "BTCUSDT"}, {"bitget", "ETHUSDT"}, {"bitget", "BTCUSD"}, {"bitget", "BTCPERP"}},
      "Fetching Bitget USDC-FUTURES contracts list from Bitget API endpoint..."};
}

/// A page's end in a row of this table: the time of its symbol's oldest
/// funding, which the mock tells once it runs.
constexpr std::int64_t OLDEST = -2;

/// `requests` with each OLDEST end replaced by that time.
std::vector<expected_request> with_oldest(std::vector<expected_request> requests,
                                          const mock_exchange &mock) {
  for (auto &request : requests)
    if (request.end_ms == OLDEST)
      request.end_ms = mock.history(request.api.starts_with("bybit")  ? "bybit"
                                    : request.api.starts_with("gate") ? "gate"
                                                                      : request.api)
                           .at(request.symbol)
                           .front()
                           .funding_time;
  return requests;
}

std::vector<expected_request> joined(const std::vector<std::vector<expected_request>> &parts) {
  std::vector<expected_request> all;
  for (const auto &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

/// A contract's pages in a backfill that reaches its oldest funding: up to
/// now, then up to that funding, which brings nothing older.
std::vector<expected_request> pages(const std::string &api, const std::string &symbol) {
  return {{api, symbol}, {api, symbol, OLDEST}};
}

// Binance's requests when COIN-M fails on its list, on its first page, or on
// the first page of each of its symbols.
const std::vector<expected_request> INFO_FAILS{{"dapi", ""}, {"fapi", ""}};
const std::vector<expected_request> PAGE_FAILS{{"dapi", ""}, {"dapi", "BTCUSD_PERP"}, {"fapi", ""}};
const std::vector<expected_request> EACH_PAGE_FAILS{
    {"dapi", ""}, {"dapi", "BTCUSD_PERP"}, {"dapi", "BTCUSD_PERP2"}, {"fapi", ""}};

/// The report of a failure that each of COIN-M's two symbols meets on its own.
std::vector<exception_report> twice(const exception_report &report) {
  return {report, report};
}

// The requests of OKX and Bybit's run, in parts. A Bybit list with contracts
// hands a cursor for a next, empty page.
const std::vector<expected_request> OKX_INSTRUMENTS{{"okx", ""}};
const auto OKX_BTC = pages("okx", "BTC-USDT-SWAP");
const auto OKX_ETH = pages("okx", "ETH-USDT-SWAP");
const std::vector<expected_request> BYBIT_INVERSE_LIST{{"bybit-inverse", ""}};
const std::vector<expected_request> BYBIT_INVERSE_LISTS{
    {"bybit-inverse", ""}, {"bybit-inverse", "", NOW, "first%3DBTCUSD%26last%3DETHUSD"}};
const auto BYBIT_BTCUSD = pages("bybit-inverse", "BTCUSD");
const auto BYBIT_ETHUSD = pages("bybit-inverse", "ETHUSD");
const std::vector<expected_request> BYBIT_LINEAR_LISTS{
    {"bybit-linear", ""}, {"bybit-linear", "", NOW, "first%3DBTCUSDT%26last%3DBTCUSDT"}};
const auto BYBIT_LINEAR = joined({BYBIT_LINEAR_LISTS, pages("bybit-linear", "BTCUSDT")});
const auto OKX_ALL = joined({OKX_INSTRUMENTS, OKX_BTC, OKX_ETH});
const auto BYBIT_ALL = joined({BYBIT_INVERSE_LISTS, BYBIT_BTCUSD, BYBIT_ETHUSD, BYBIT_LINEAR});

// The requests of Gate's run: each list asked by offset until a page is
// empty, each page from the period start.
std::vector<expected_request> gate_pages(const std::string &api, const std::string &symbol) {
  const auto start = latest_funding_boundary() - 10 * INTERVAL;
  return {{api, symbol, NOW, "", start}, {api, symbol, OLDEST, "", start}};
}
const std::vector<expected_request> GATE_USDT_LIST{{"gate-usdt", ""}};
const std::vector<expected_request> GATE_USDT_LISTS{{"gate-usdt", ""},
                                                    {"gate-usdt", "", NOW, "1000"}};
const auto GATE_BTC_USDT = gate_pages("gate-usdt", "BTC_USDT");
const auto GATE_ETH_USDT = gate_pages("gate-usdt", "ETH_USDT");
const auto GATE_BTC =
    joined({{{"gate-btc", ""}, {"gate-btc", "", NOW, "1000"}}, gate_pages("gate-btc", "BTC_USD")});
const auto GATE_USDT = joined({GATE_USDT_LISTS, GATE_BTC_USDT, GATE_ETH_USDT});

// The requests of Bitget's run, in parts: each symbol's one page with rows,
// then an empty one.
std::vector<expected_request> bitget_pages(const std::string &product_type,
                                           const std::string &symbol) {
  return {bitget_request(product_type, symbol), bitget_request(product_type, symbol, 2)};
}
const std::vector<expected_request> BITGET_USDT_LIST{bitget_request("USDT-FUTURES")};
const auto BITGET_BTCUSDT = bitget_pages("USDT-FUTURES", "BTCUSDT");
const auto BITGET_ETHUSDT = bitget_pages("USDT-FUTURES", "ETHUSDT");
const auto BITGET_COIN =
    joined({{bitget_request("COIN-FUTURES")}, bitget_pages("COIN-FUTURES", "BTCUSD")});
const auto BITGET_USDC =
    joined({{bitget_request("USDC-FUTURES")}, bitget_pages("USDC-FUTURES", "BTCPERP")});

struct failure_case {
  const char *name;
  venue_run (*venue)(const fs::path &db);
  json mock;                             // merged into the venue's configuration
  std::vector<exception_report> reports; // as the console prints them
  std::vector<contract_ref> not_stored;
  std::vector<expected_request> requests;
  int status = 0;
};

// Names the case in test listings rather than dumping its bytes.
void PrintTo(const failure_case &c, std::ostream *out) {
  *out << c.name;
}

class FetchFailure : public ::testing::TestWithParam<failure_case> {};

// A failure is reported where the venue's fetch is, as it happens, keeps
// what was committed before it, and asks nothing again: one of the venue's
// (no answer, a limit, a server failure, a list, the store) stops that API
// and the run goes on with the next API; one of a symbol's own (an answer
// about it that cannot be stored) stops that symbol, and the API goes on
// with the next.
TEST_P(FetchFailure, ReportsAndGoesOn) {
  const auto &c = GetParam();
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  const auto venue = c.venue(db);
  auto config = venue.config;
  config.merge_patch(c.mock);
  const mock_exchange mock(config);

  const auto before = now_ms();
  const auto run = mock.run_dozozur(venue.args);
  const auto after = now_ms();
  EXPECT_EQ(run.status, c.status) << run.out << run.err;

  EXPECT_EQ(reports_in(run.out), c.reports) << run.out;
  if (!c.reports.empty()) {
    const auto last_list = run.out.find(venue.last_list);
    ASSERT_NE(last_list, std::string::npos) << run.out;
    EXPECT_LT(run.out.find("UNHANDLED EXCEPTION"), last_list);
  }
  std::vector<std::vector<stored_funding>> kept;
  for (const auto &contract : venue.contracts)
    if (std::find(c.not_stored.begin(), c.not_stored.end(), contract) == c.not_stored.end())
      kept.push_back(expected_fundings(mock, contract.first, contract.second, venue.start));
  EXPECT_EQ(stored_fundings(db), concatenated_sorted(kept));
  const auto requests = in_venue_order(mock.requests());
  EXPECT_EQ(targets(requests),
            expected_targets(with_oldest(c.requests, mock), requests, before, after));
}

json faults(json rule) {
  return {{"faults", {std::move(rule)}}};
}

json coin_m_fault(json rule) {
  rule["api"] = "dapi";
  return faults(std::move(rule));
}

json bad_row(const char *member, const json &value) {
  return coin_m_fault(
      {{"kind", "bad_element"}, {"endpoint", "fundingRate"}, {"member", member}, {"value", value}});
}

json row_without(const char *member) {
  return coin_m_fault(
      {{"kind", "bad_element"}, {"endpoint", "fundingRate"}, {"member", member}, {"remove", true}});
}

json recorded_fault(json selectors, const std::string &file, int status = 200) {
  selectors.update({{"kind", "recorded"}, {"file", file}, {"status", status}});
  return faults(std::move(selectors));
}

const std::vector<contract_ref> COIN_M{{"dapi", "BTCUSD_PERP"}, {"dapi", "BTCUSD_PERP2"}};

const failure_case FAILURES[] = {
    {"BinanceInfoEmpty",
     binance_run,
     coin_m_fault({{"kind", "empty_body"}, {"endpoint", "exchangeInfo"}}),
     {{EMPTY_RESPONSE, "", {FETCH}}},
     COIN_M,
     INFO_FAILS,
     1},
    {"BinanceInfoNotJson",
     binance_run,
     coin_m_fault({{"kind", "not_json"}, {"endpoint", "exchangeInfo"}}),
     {{not_json_message('S'), NOT_JSON_BODY, {JSON_PARSE, FETCH}}},
     COIN_M,
     INFO_FAILS,
     1},
    {"BinanceInfoHtmlErrorPage",
     binance_run,
     coin_m_fault({{"kind", "html_error"}, {"endpoint", "exchangeInfo"}}),
     {{not_json_message('<'), HTML_BODY, {JSON_PARSE, FETCH}}},
     COIN_M,
     INFO_FAILS,
     1},
    {"BinanceInfoWithoutSymbols",
     binance_run,
     coin_m_fault({{"kind", "no_symbols"}, {"endpoint", "exchangeInfo"}}),
     {{NO_SYMBOLS, R"({"timezone":"UTC","rateLimits":[]})", {JSON_PARSE, FETCH}}},
     COIN_M,
     INFO_FAILS,
     1},
    {"BinanceInfoSymbolsNotAnArray",
     binance_run,
     coin_m_fault({{"kind", "no_symbols"},
                   {"endpoint", "exchangeInfo"},
                   {"value", {{"symbols", "BTCUSD_PERP"}}}}),
     {{NO_SYMBOLS, R"({"symbols":"BTCUSD_PERP"})", {JSON_PARSE, FETCH}}},
     COIN_M,
     INFO_FAILS,
     1},
    {"BinanceInfoSymbolNotAString",
     binance_run,
     coin_m_fault({{"kind", "bad_element"},
                   {"endpoint", "exchangeInfo"},
                   {"member", "symbol"},
                   {"value", 42}}),
     {{TYPE_NOT_STRING, "", {FETCH}}},
     COIN_M,
     INFO_FAILS,
     1},
    {"BinanceInfoSymbolAbsent",
     binance_run,
     coin_m_fault({{"kind", "bad_element"},
                   {"endpoint", "exchangeInfo"},
                   {"member", "symbol"},
                   {"remove", true}}),
     {{"[json.exception.out_of_range.403] key 'symbol' not found", "", {FETCH}}},
     COIN_M,
     INFO_FAILS,
     1},
    {"BinancePageEmpty", binance_run,
     coin_m_fault({{"kind", "empty_body"}, {"endpoint", "fundingRate"}}),
     twice({EMPTY_RESPONSE, "", {FETCH}}), COIN_M, EACH_PAGE_FAILS, 1},
    {"BinancePageNotJson", binance_run,
     coin_m_fault({{"kind", "not_json"}, {"endpoint", "fundingRate"}}),
     twice({not_json_message('S'), NOT_JSON_BODY, {FETCH, FETCH}}), COIN_M, EACH_PAGE_FAILS, 1},
    {"BinancePageNotAnArray", binance_run,
     coin_m_fault({{"kind", "not_array"}, {"endpoint", "fundingRate"}}),
     twice({NO_FUNDINGS,
            R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})",
            {FETCH, FETCH}}),
     COIN_M, EACH_PAGE_FAILS, 1},
    // A bad row in the middle of the page: nothing of the page is stored.
    {"BinanceRowRateNotAString", binance_run, bad_row("fundingRate", 0.0001),
     twice({TYPE_NOT_STRING, "", {INSERT, FETCH}}), COIN_M, EACH_PAGE_FAILS, 1},
    {"BinanceRowRateEmpty", binance_run, bad_row("fundingRate", ""),
     twice({"stod", "", {INSERT, FETCH}}), COIN_M, EACH_PAGE_FAILS, 1},
    {"BinanceRowRateNotANumber", binance_run, bad_row("fundingRate", "abc"),
     twice({"stod", "", {INSERT, FETCH}}), COIN_M, EACH_PAGE_FAILS, 1},
    {"BinanceRowRateAbsent", binance_run, row_without("fundingRate"),
     twice({"[json.exception.out_of_range.403] key 'fundingRate' not found", "", {INSERT, FETCH}}),
     COIN_M, EACH_PAGE_FAILS, 1},
    {"BinanceRowTimeAbsent", binance_run, row_without("fundingTime"),
     twice({"[json.exception.out_of_range.403] key 'fundingTime' not found", "", {INSERT, FETCH}}),
     COIN_M, EACH_PAGE_FAILS, 1},
    {"BinanceRowTimeAString", binance_run, bad_row("fundingTime", "1700000000000"),
     twice({"[json.exception.type_error.302] type must be number, but is string",
            "",
            {INSERT, FETCH}}),
     COIN_M, EACH_PAGE_FAILS, 1},
    {"BinanceRowNotAnObject", binance_run,
     coin_m_fault({{"kind", "bad_element"}, {"endpoint", "fundingRate"}, {"replace", "row"}}),
     twice({"[json.exception.type_error.304] cannot use at() with string", "", {INSERT, FETCH}}),
     COIN_M, EACH_PAGE_FAILS, 1},
    // Past the request budget the exchange answers 429 with an error object:
    // the page in progress and then USD-M's list fail with that body as the
    // original message.
    {"BinanceOverItsLimit",
     binance_run,
     {{"requestBudget", 1}},
     {{NO_FUNDINGS, TOO_MANY_REQUESTS_BODY, {FETCH, FETCH}},
      {NO_SYMBOLS, TOO_MANY_REQUESTS_BODY, {JSON_PARSE, FETCH}}},
     COIN_M,
     PAGE_FAILS,
     1},
    // An instrument delisted after the list: its first page is OKX's error.
    {"OkxErrorCodeOnHistory",
     okx_then_bybit_run,
     recorded_fault({{"api", "okx"}, {"symbol", "ETH-USDT-SWAP"}}, OKX_UNKNOWN_INSTRUMENT),
     {error_code("OKX", "51001", OKX_UNKNOWN_INSTRUMENT_BODY, OKX_FETCH, OKX_FETCH)},
     {{"okx", "ETH-USDT-SWAP"}},
     joined({OKX_INSTRUMENTS, OKX_BTC, {{"okx", "ETH-USDT-SWAP"}}, BYBIT_ALL}),
     1},
    // The list refused with OKX's older numeric code: nothing of OKX read,
    // and its audit finds no symbol.
    {"OkxErrorCodeOnList",
     okx_then_bybit_run,
     recorded_fault({{"api", "okx"}, {"endpoint", "instruments"}}, OKX_TOO_FREQUENT_2021, 429),
     {error_code("OKX", "50011", OKX_TOO_FREQUENT_2021_BODY, OKX_LIST, OKX_FETCH)},
     {{"okx", "BTC-USDT-SWAP"}, {"okx", "ETH-USDT-SWAP"}},
     joined({OKX_INSTRUMENTS, BYBIT_ALL}),
     1},
    // One history request per instrument in a minute: the second page of the
    // first swap is over the limit, its first page stays.
    {"OkxOverItsLimit",
     okx_then_bybit_run,
     {{"okx", {{"rateLimit", {{"requests", 1}, {"seconds", 60}}}}}},
     {error_code("OKX", "50011", OKX_TOO_MANY_REQUESTS_BODY, OKX_FETCH, OKX_FETCH)},
     {{"okx", "ETH-USDT-SWAP"}},
     joined({OKX_INSTRUMENTS, OKX_BTC, BYBIT_ALL}),
     1},
    // Nothing of OKX stored: its audit finds no symbol, which needs nobody
    // while Bybit has some and OKX's list was read; its swaps' backfills,
    // cut short, do.
    {"OkxConnectionCutInTheBody",
     okx_then_bybit_run,
     faults({{"kind", "cut_body"},
             {"api", "okx"},
             {"endpoint", "funding-rate-history"},
             {"remaining", 100}}),
     {transfer_failed("OKX", "code", OKX_FETCH)},
     {{"okx", "BTC-USDT-SWAP"}, {"okx", "ETH-USDT-SWAP"}},
     joined({OKX_INSTRUMENTS, {{"okx", "BTC-USDT-SWAP"}}, BYBIT_ALL}),
     1},
    // A kept connection closed as the second page was asked for: libcurl
    // sends it again once on a new one, and nothing is amiss.
    {"OkxConnectionClosedBeforeAnswer",
     okx_then_bybit_run,
     faults({{"kind", "closed_before_answer"}, {"symbol", "BTC-USDT-SWAP"}, {"page", 2}}),
     {},
     {},
     joined({OKX_INSTRUMENTS, OKX_BTC, {OKX_BTC.back()}, OKX_ETH, BYBIT_ALL})},
    {"BybitErrorCodeOnHistory",
     okx_then_bybit_run,
     recorded_fault({{"api", "bybit"}, {"endpoint", "funding-history"}, {"symbol", "ETHUSD"}},
                    BYBIT_SYMBOL_INVALID),
     {error_code("Bybit", "10001", BYBIT_SYMBOL_INVALID_BODY, BYBIT_FETCH, BYBIT_FETCH)},
     {{"bybit", "ETHUSD"}},
     joined({OKX_ALL, BYBIT_INVERSE_LISTS, BYBIT_BTCUSD, {BYBIT_ETHUSD.front()}, BYBIT_LINEAR}),
     1},
    // The inverse list fails; the linear one is read all the same.
    {"BybitErrorCodeOnList",
     okx_then_bybit_run,
     recorded_fault({{"api", "bybit"}, {"endpoint", "instruments-info"}, {"category", "inverse"}},
                    BYBIT_SYMBOL_INVALID),
     {error_code("Bybit", "10001", BYBIT_SYMBOL_INVALID_BODY, BYBIT_LIST, BYBIT_FETCH)},
     {{"bybit", "BTCUSD"}, {"bybit", "ETHUSD"}},
     joined({OKX_ALL, BYBIT_INVERSE_LIST, BYBIT_LINEAR})},
    // Four requests in a minute, then the address is banned: the third
    // symbol's page and the linear list are refused without JSON.
    {"BybitOverItsLimit",
     okx_then_bybit_run,
     {{"bybit", {{"rateLimit", {{"requests", 4}, {"seconds", 60}}}}}},
     {{not_json_message('a'), BYBIT_BANNED_BODY, {BYBIT_FETCH, BYBIT_FETCH}},
      {not_json_message('a'), BYBIT_BANNED_BODY, {BYBIT_LIST, BYBIT_FETCH}}},
     {{"bybit", "ETHUSD"}, {"bybit", "BTCUSDT"}},
     joined({OKX_ALL,
             BYBIT_INVERSE_LISTS,
             BYBIT_BTCUSD,
             {BYBIT_ETHUSD.front(), BYBIT_LINEAR_LISTS.front()}}),
     1},
    {"BybitConnectionCutInTheBody",
     okx_then_bybit_run,
     faults({{"kind", "cut_body"},
             {"api", "bybit"},
             {"endpoint", "funding-history"},
             {"symbol", "BTCUSD"},
             {"remaining", 100}}),
     {transfer_failed("Bybit", "retCode", BYBIT_FETCH)},
     {{"bybit", "BTCUSD"}, {"bybit", "ETHUSD"}},
     joined({OKX_ALL, BYBIT_INVERSE_LISTS, {BYBIT_BTCUSD.front()}, BYBIT_LINEAR}),
     1},
    {"BybitConnectionClosedBeforeAnswer",
     okx_then_bybit_run,
     faults({{"kind", "closed_before_answer"}, {"symbol", "BTCUSD"}, {"page", 2}}),
     {},
     {},
     joined({OKX_ALL,
             BYBIT_INVERSE_LISTS,
             BYBIT_BTCUSD,
             {BYBIT_BTCUSD.back()},
             BYBIT_ETHUSD,
             BYBIT_LINEAR})},
    // A contract delisted after the list: Gate's label, the symbol's own
    // failure.
    {"GateErrorLabelOnHistory",
     gate_run,
     recorded_fault({{"api", "gate"}, {"endpoint", "funding_rate"}, {"symbol", "ETH_USDT"}},
                    GATE_CONTRACT_NOT_FOUND, 400),
     {error_label("CONTRACT_NOT_FOUND", GATE_CONTRACT_NOT_FOUND_BODY, GATE_FETCH)},
     {{"gate", "ETH_USDT"}},
     joined({GATE_USDT_LISTS, GATE_BTC_USDT, {GATE_ETH_USDT.front()}, GATE_BTC}),
     1},
    // Its refusal of a start beyond its depth is a label like any other.
    {"GateStartBeyondItsDepth",
     gate_run,
     recorded_fault({{"api", "gate"}, {"endpoint", "funding_rate"}, {"symbol", "BTC_USDT"}},
                    GATE_FROM_TOO_OLD, 400),
     {error_label("INVALID_PARAM_VALUE", GATE_FROM_TOO_OLD_BODY, GATE_FETCH)},
     {{"gate", "BTC_USDT"}},
     joined({GATE_USDT_LISTS, {GATE_BTC_USDT.front()}, GATE_ETH_USDT, GATE_BTC}),
     1},
    // A failed answer without a label.
    {"GateFailedAnswerWithoutLabel",
     gate_run,
     faults({{"kind", "not_json"},
             {"api", "gate"},
             {"endpoint", "funding_rate"},
             {"symbol", "ETH_USDT"},
             {"status", 404}}),
     {{"Gate API endpoint returned invalid response: missing or invalid 'label' field",
       NOT_JSON_BODY,
       {GATE_FETCH, GATE_FETCH}}},
     {{"gate", "ETH_USDT"}},
     joined({GATE_USDT_LISTS, GATE_BTC_USDT, {GATE_ETH_USDT.front()}, GATE_BTC}),
     1},
    {"GatePageNotAnArray",
     gate_run,
     faults({{"kind", "not_array"},
             {"api", "gate"},
             {"endpoint", "funding_rate"},
             {"symbol", "BTC_USDT"},
             {"value", {{"label", "CONTRACT_NOT_FOUND"}}}}),
     {{"Gate API endpoint returned invalid response: missing or invalid 'fundings' field",
       GATE_CONTRACT_NOT_FOUND_BODY,
       {GATE_FETCH, GATE_FETCH}}},
     {{"gate", "BTC_USDT"}},
     joined({GATE_USDT_LISTS, {GATE_BTC_USDT.front()}, GATE_ETH_USDT, GATE_BTC}),
     1},
    // The USDT list refused: the BTC-settled one is read all the same.
    {
        "GateErrorLabelOnList",
        gate_run,
        recorded_fault({{"api", "gate"}, {"endpoint", "contracts"}, {"category", "usdt"}},
                       GATE_CONTRACT_NOT_FOUND, 400),
        {error_label("CONTRACT_NOT_FOUND", GATE_CONTRACT_NOT_FOUND_BODY, GATE_LIST)},
        {{"gate", "BTC_USDT"}, {"gate", "ETH_USDT"}},
        joined({GATE_USDT_LIST, GATE_BTC}),
    },
    // Three history requests of a settlement a minute: the fourth is refused
    // with 429, Gate's refusal, which ends the USDT contracts; the BTC ones
    // are another endpoint. Each page was committed as it came.
    {"GateOverItsLimit",
     gate_run,
     {{"gate", {{"rateLimit", {{"requests", 3}, {"seconds", 60}}}}}},
     {error_label("TOO_MANY_REQUESTS", GATE_TOO_MANY_REQUESTS_BODY, GATE_FETCH)},
     {},
     joined({GATE_USDT_LISTS, GATE_BTC_USDT, GATE_ETH_USDT, GATE_BTC}),
     1},
    // A server failure, whatever its label: Gate's refusal.
    {"GateServerFailureWithLabel",
     gate_run,
     faults({{"kind", "not_array"},
             {"api", "gate"},
             {"endpoint", "funding_rate"},
             {"symbol", "BTC_USDT"},
             {"status", 503},
             {"value", {{"label", "TOO_BUSY"}}}}),
     {error_label("TOO_BUSY", R"({"label":"TOO_BUSY"})", GATE_FETCH)},
     {{"gate", "BTC_USDT"}, {"gate", "ETH_USDT"}},
     joined({GATE_USDT_LISTS, {GATE_BTC_USDT.front()}, GATE_BTC}),
     1},
    {"GateConnectionCutInTheBody",
     gate_run,
     faults({{"kind", "cut_body"},
             {"api", "gate"},
             {"endpoint", "funding_rate"},
             {"symbol", "BTC_USDT"},
             {"remaining", 20}}),
     {transfer_failed("Gate", "label", GATE_FETCH)},
     {{"gate", "BTC_USDT"}, {"gate", "ETH_USDT"}},
     joined({GATE_USDT_LISTS, {GATE_BTC_USDT.front()}, GATE_BTC}),
     1},
    // An unknown symbol's answer, HTTP 400 with Bitget's code: the symbol's
    // own failure, and the next symbol follows.
    {"BitgetErrorCodeOnHistory",
     bitget_run,
     recorded_fault({{"api", "bitget"}, {"endpoint", "history-fund-rate"}, {"symbol", "BTCUSDT"}},
                    BITGET_UNKNOWN_SYMBOL, 400),
     {error_code("Bitget", "40034", BITGET_UNKNOWN_SYMBOL_BODY, BITGET_FETCH, BITGET_FETCH)},
     {{"bitget", "BTCUSDT"}},
     joined({BITGET_USDT_LIST, {BITGET_BTCUSDT.front()}, BITGET_ETHUSDT, BITGET_COIN, BITGET_USDC}),
     1},
    // The same code with HTTP 200 on a list: that product type ends, the
    // others are read all the same.
    {"BitgetErrorCodeOnList",
     bitget_run,
     recorded_fault({{"api", "bitget"}, {"endpoint", "contracts"}, {"category", "USDT-FUTURES"}},
                    BITGET_UNKNOWN_SYMBOL),
     {error_code("Bitget", "40034", BITGET_UNKNOWN_SYMBOL_BODY, BITGET_LIST, BITGET_FETCH)},
     {{"bitget", "BTCUSDT"}, {"bitget", "ETHUSDT"}},
     joined({BITGET_USDT_LIST, BITGET_COIN, BITGET_USDC})},
    // A release code is the venue's refusal: the product type ends at once,
    // its next symbol not asked for.
    {"BitgetReleaseCode",
     bitget_run,
     faults({{"kind", "not_array"},
             {"api", "bitget"},
             {"symbol", "BTCUSDT"},
             {"value", json::parse(BITGET_RELEASE_BODY)}}),
     {error_code("Bitget", "45001", BITGET_RELEASE_BODY, BITGET_FETCH, BITGET_FETCH)},
     {{"bitget", "BTCUSDT"}, {"bitget", "ETHUSDT"}},
     joined({BITGET_USDT_LIST, {BITGET_BTCUSDT.front()}, BITGET_COIN, BITGET_USDC}),
     1},
    // Three history requests a minute: the fourth, ETHUSDT's empty page, and
    // each product type's first page after it are refused with HTTP 429,
    // each ending its product type; what came before stays.
    {"BitgetOverItsLimit",
     bitget_run,
     {{"bitget", {{"rateLimit", {{"requests", 3}, {"seconds", 60}}}}}},
     {error_code("Bitget", "429", BITGET_TOO_MANY_REQUESTS_BODY, BITGET_FETCH, BITGET_FETCH),
      error_code("Bitget", "429", BITGET_TOO_MANY_REQUESTS_BODY, BITGET_FETCH, BITGET_FETCH),
      error_code("Bitget", "429", BITGET_TOO_MANY_REQUESTS_BODY, BITGET_FETCH, BITGET_FETCH)},
     {{"bitget", "BTCUSD"}, {"bitget", "BTCPERP"}},
     joined({BITGET_USDT_LIST,
             BITGET_BTCUSDT,
             BITGET_ETHUSDT,
             {BITGET_COIN[0], BITGET_COIN[1]},
             {BITGET_USDC[0], BITGET_USDC[1]}}),
     1},
    {"BitgetConnectionCutInTheBody",
     bitget_run,
     faults({{"kind", "cut_body"},
             {"api", "bitget"},
             {"endpoint", "history-fund-rate"},
             {"symbol", "BTCUSDT"},
             {"remaining", 30}}),
     {transfer_failed("Bitget", "code", BITGET_FETCH)},
     {{"bitget", "BTCUSDT"}, {"bitget", "ETHUSDT"}},
     joined({BITGET_USDT_LIST, {BITGET_BTCUSDT.front()}, BITGET_COIN, BITGET_USDC}),
     1},
    // The second page is the first again: the symbol ends there.
    {"BitgetSamePageAgain",
     bitget_run,
     faults({{"kind", "stuck"}, {"api", "bitget"}, {"symbol", "BTCUSDT"}, {"page", 2}}),
     {},
     {},
     joined({BITGET_USDT_LIST, BITGET_BTCUSDT, BITGET_ETHUSDT, BITGET_COIN, BITGET_USDC})},
};

// The venue answers past the time bound it was asked for, whatever the
// bound: its newest page again when asked for older rows, or paging forward
// its oldest. The symbol fails there, reported, with its backfill on record
// as not completed, which the audit lists; the next symbol follows.
TEST(FetchFailure, AVenueIgnoringItsTimeBoundFailsTheSymbolsBackfill) {
  const auto base = latest_funding_boundary();
  const auto first = base - 4 * INTERVAL; // five rows every 8 hours
  const auto start = base - 10 * INTERVAL;
  const auto hourly = base - 7 * HOUR_MS; // eight hourly rows, pages of five
  auto hyperliquid =
      with_hyperliquid(mock_config({}, {}), {hyperliquid_coin("BTC", hourly, 8, {0}),
                                             hyperliquid_coin("ETH", hourly, 8, {0})});
  hyperliquid["hyperliquid"]["pageSize"] = 5;
  const auto newest_again = [&](const std::string &oldest) {
    return "asked up to " + oldest + ", received " + oldest + " - " + utc_text(base);
  };
  const struct {
    const char *name;
    std::string exchange;
    std::string api; // of the mock's history
    json config;
    json fault;
    std::string symbol;
    std::string next;
    std::string fetch;
    std::string original;                                                 // of the report
    std::int64_t stored_until = std::numeric_limits<std::int64_t>::max(); // of the symbol
  } cases[] = {
      {"end time",
       "bybit",
       "bybit",
       with_venues(mock_config({}, {}), {},
                   {bybit_perpetual("BTCUSD", first, 5), bybit_perpetual("ETHUSD", first, 5)}, {}),
       {{"kind", "stuck"}, {"symbol", "BTCUSD"}, {"page", 2}},
       "BTCUSD",
       "ETHUSD",
       BYBIT_FETCH,
       newest_again(utc_text(first))},
      // Gate's end times are seconds.
      {"end time in seconds",
       "gate",
       "gate",
       with_gate(mock_config({}, {}),
                 {gate_contract("BTC_USDT", first, 5), gate_contract("ETH_USDT", first, 5)}, {}),
       {{"kind", "stuck"}, {"symbol", "BTC_USDT"}, {"page", 2}},
       "BTC_USDT",
       "ETH_USDT",
       GATE_FETCH,
       newest_again(utc_text(first))},
      // The bound is one past the oldest time received.
      {"older than",
       "okx",
       "okx",
       with_venues(mock_config({}, {}),
                   {okx_swap("BTC-USDT-SWAP", first, 5), okx_swap("ETH-USDT-SWAP", first, 5)}, {},
                   {}),
       {{"kind", "stuck"}, {"symbol", "BTC-USDT-SWAP"}, {"page", 2}},
       "BTC-USDT-SWAP",
       "ETH-USDT-SWAP",
       OKX_FETCH,
       newest_again(utc_text(first))},
      {"forward",
       "hyperliquid",
       "hyperliquid",
       hyperliquid,
       {{"kind", "ignores_end_time"}, {"symbol", "BTC"}, {"page", 2}},
       "BTC",
       "ETH",
       "zolvan::fetcher::hyperliquid::fetch_fundings()",
       "asked from " + utc_text(hourly + 4 * HOUR_MS + 1) + ", received " + utc_text(hourly) +
           " - " + utc_text(hourly + 4 * HOUR_MS),
       hourly + 4 * HOUR_MS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto config = c.config;
    config["faults"] = {c.fault};
    const mock_exchange mock(config);
    const temp_dir work;
    const auto db = work.path() / "fundings.db";
    auto args = fetch_args(db, {"btc", "eth"}, {.start_ms = start}, {c.exchange});
    args.insert(args.end(), {"--audit", "fundings"});

    const auto run = mock.run_dozozur(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(reports_in(run.out),
              (std::vector<exception_report>{
                  {"Exchange ignored the requested time bound", c.original, {c.fetch, c.fetch}}}))
        << run.out;
    // Its first page stays stored; the next symbol is fetched whole.
    EXPECT_EQ(stored_fundings(db),
              concatenated_sorted({expected_fundings(mock, c.api, c.symbol, start, c.stored_until),
                                   expected_fundings(mock, c.api, c.next, start)}));
    const auto log = log_messages(run.out);
    const auto unfinished = c.symbol + ": backfill from " + utc_text(start) + " not completed";
    EXPECT_EQ(std::count(log.begin(), log.end(), unfinished), 1) << run.out;
    EXPECT_TRUE(log.back().ends_with(", 1 backfills not completed")) << log.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, FetchFailure, ::testing::ValuesIn(FAILURES),
                         [](const auto &info) { return std::string(info.param.name); });

// A bad row on the second page of the second symbol: the first symbol and the
// first page stay stored, the failed page is not, the third symbol is
// fetched whole, and USD-M all the same.
TEST(FetchFailure, BinanceBadRowKeepsEarlierPagesAndTheNextSymbolFollows) {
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
  ASSERT_EQ(run.status, 1) << run.err;

  EXPECT_EQ(reports_in(run.out),
            (std::vector<exception_report>{{TYPE_NOT_STRING, "", {INSERT, FETCH}}}));
  // The second page asks up to the oldest row of the first: the 11th.
  const auto second_page_end = first + 10 * INTERVAL;
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", first),
                                 expected_fundings(mock, "dapi", "ETHUSD_PERP", second_page_end),
                                 expected_fundings(mock, "dapi", "LINKUSD_PERP", first),
                                 expected_fundings(mock, "fapi", "BTCUSDT", first)}));
  const auto requests = mock.requests();
  EXPECT_EQ(targets(requests), expected_targets({{"dapi", ""},
                                                 {"dapi", "BTCUSD_PERP"},
                                                 {"dapi", "ETHUSD_PERP"},
                                                 {"dapi", "ETHUSD_PERP", second_page_end},
                                                 {"dapi", "LINKUSD_PERP"},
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
TEST(FetchFailure, BinanceRefusedConnectionReportsEmptyObject) {
  const mock_exchange mock(mock_config({}, {perpetual("ETHUSDT", latest_funding_boundary(), 1)}));
  const temp_dir work;
  const auto port = std::to_string(closed_port());

  const auto run = mock_exchange::run_dozozur_with_hosts(
      mock.host(), {{"--EG-binance-inverse-api", "127.0.0.1:" + port}},
      fetch_args(work.path() / "fundings.db", {"btc"}));
  ASSERT_EQ(run.status, 1) << run.err;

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

// A page that does not lower the window end (every row at or after the end
// asked for) ends the symbol: the same request is not sent again, and the
// next symbol follows. Of its rows only the one at the end is stored: those
// past it lie outside the window.
TEST(FetchFailure, BinancePageThatDoesNotLowerTheEndIsNotAskedAgain) {
  const auto base = latest_funding_boundary();
  const auto start = base - 20 * INTERVAL;
  const auto end = base - 10 * INTERVAL;
  const mock_exchange mock(mock_config(
      {perpetual("BTCUSD_PERP", end, 10), perpetual("ETHUSD_PERP", base - 22 * INTERVAL, 8)}, {},
      {{{"kind", "stuck"}, {"symbol", "BTCUSD_PERP"}}}));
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
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", start, end),
                                 expected_fundings(mock, "dapi", "ETHUSD_PERP", start, end)}));
  EXPECT_EQ(expected_fundings(mock, "dapi", "BTCUSD_PERP", start, end).size(), 1U);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
