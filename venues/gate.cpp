#include "venues/gate.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "fetch/answer_reader.hpp"
#include "fetch/contract_fields.hpp"
#include "fetch/end_time_pager.hpp"
#include "fetch/page_pause.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher::gate {

namespace {

using nlohmann::json;

constexpr const char *VENUE = "Gate";

constexpr const char *INSERT_LOCATION = "zolvan::fetcher::gate::fetch_fundings()::insert_funding";

/// Gate allows 200 public requests in 10 seconds per address on an endpoint:
/// a page every 50 ms would do; one every 100 ms keeps to half of it.
constexpr std::chrono::milliseconds PAGE_PAUSE{100};

/// The most rows Gate gives a page, of contracts and of fundings alike.
constexpr int PAGE_LIMIT = 1000;

/// Gate gives a contract's funding interval in seconds.
constexpr double SECONDS_PER_HOUR = 3600;

bool is_array(const json &document) {
  return document.is_array();
}

/// The body of a 200 answer parsed as an array, `field` being what the
/// array holds; any other status is an error of Gate's, named by its label.
json array_of(const answer_reader &answer, const http::response &response, const char *field) {
  if (response.status != 200) {
    const auto error = json::parse(response.body, nullptr, false);
    const auto *label = string_member(error, "label");
    if (!label) answer.invalid("label");
    answer.error_label(*label);
  }
  return answer.parse(field, is_array);
}

/// Every contract of `settle`, a page of PAGE_LIMIT at a time, until a page
/// is empty or names none not seen before (as a page past the end may
/// repeat the last one), with the pause after each page that the histories
/// keep.
contract_list read_contract_list(http::connection_pool &connections, const std::string &url,
                                 const settlement &settle) {
  contract_list listed;
  for (int offset = 0;; offset += PAGE_LIMIT) {
    auto page = read_contract_page(
        http::get(connections, url,
                  {{"limit", std::to_string(PAGE_LIMIT)}, {"offset", std::to_string(offset)}}, {}),
        settle);
    const auto listed_before = listed.size();
    for (auto &[symbol, contract] : page)
      add_listed(listed, symbol, std::move(contract));
    if (page.empty()) return listed;
    pause_after_page(PAGE_PAUSE);
    if (listed.size() == listed_before) return listed;
  }
}

/// Whole seconds not before `time`: Gate's `from` is inclusive, and no row
/// before a window's start is stored.
std::int64_t seconds_from(commons::time_point time) {
  return std::chrono::ceil<std::chrono::seconds>(time.time_since_epoch()).count();
}

funding_api settled_in(const settlement &settle, const std::string &host,
                       http::connection_pool &connections) {
  const std::string path = settle.path;
  const auto base = "https://" + host + "/api/v4/futures/" + path;
  return {
      "gate " + path,
      "Fetching Gate " + path + " contracts list from Gate API endpoint...",
      FETCH_LOCATION,
      INSERT_LOCATION,
      [&connections, url = base + "/contracts", settle] {
        return read_contract_list(connections, url, settle);
      },
      refused_by_venue,
      [&connections, url = base + "/funding_rate"](const std::string &symbol,
                                                   const fetch_window &window) {
        // Without `from` Gate answers only the 30 days before `to`.
        return std::make_unique<end_time_pager>(
            window, PAGE_PAUSE,
            [&connections, url, symbol,
             from = std::to_string(seconds_from(window.start))](std::int64_t end_milliseconds) {
              return http::get(connections, url,
                               {{"contract", symbol},
                                {"from", from},
                                {"to", std::to_string(end_milliseconds / 1000)},
                                {"limit", std::to_string(PAGE_LIMIT)}},
                               {});
            },
            read_funding_page);
      },
      HISTORY_DEPTH,
  };
}

} // namespace

std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections) {
  return {settled_in(USDT_SETTLED, hosts.at(0), connections),
          settled_in(BTC_SETTLED, hosts.at(0), connections)};
}

bool refused_by_venue(const http::response &answer) {
  return refused_by_any_venue(answer);
}

contract_list read_contract_page(const http::response &response, const settlement &settle) {
  const answer_reader answer(VENUE, response.body, JSON_PARSE_LOCATION);
  contract_list page;
  for (const auto &contract : array_of(answer, response, "contracts")) {
    const auto &status = answer.string(contract, "status");
    const auto &name = answer.string(contract, "name");
    // Every contract of these lists is a perpetual; its name is BASE_QUOTE.
    auto [base, quote] = split_pair(name, '_');
    add_listed(page, name,
               {status == "delisted" || status == "prelaunch",
                true,
                {true, std::move(base), std::move(quote), settle.currency, settle.kind,
                 listed_hours(contract, "funding_interval", SECONDS_PER_HOUR), status}});
  }
  return page;
}

std::vector<funding_row> read_funding_page(const http::response &response) {
  const answer_reader answer(VENUE, response.body, FETCH_LOCATION);
  const auto rows_read = array_of(answer, response, "fundings");
  std::vector<funding_row> rows(rows_read.size());
  std::transform(rows_read.begin(), rows_read.end(), rows.begin(), [&](const json &row) {
    return funding_row{answer.seconds_number(row, "t"), answer.decimal(row, "r")};
  });
  return rows;
}

} // namespace zolvan::fetcher::gate
