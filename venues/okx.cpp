#include "venues/okx.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "fetch/answer_reader.hpp"
#include "fetch/contract_fields.hpp"
#include "fetch/older_than_pager.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher::okx {

namespace {

using nlohmann::json;

constexpr const char *VENUE = "OKX";

constexpr const char *INSERT_LOCATION = "zolvan::fetcher::okx::fetch_fundings()::insert_funding";

/// OKX allows 10 history requests in 2 seconds per address and instrument: a
/// page every 0.2 s. Twice that leaves room for a slow clock or a retry.
constexpr std::chrono::milliseconds PAGE_PAUSE{400};

/// The most rows OKX sends in one history page.
constexpr const char *PAGE_ROWS = "400";

bool is_digits(const std::string &text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// OKX's codes for its address limit and for a system too busy to answer.
const char *const TOO_FREQUENT = "50011";
const char *const SYSTEM_BUSY = "50013";

/// Today's answers write the code as a string of digits, those of 2021 as a
/// JSON number: either is read as the same code, in digits.
std::string code_of(const json &answer) {
  const auto code = answer.find("code");
  if (code->is_number_unsigned()) return std::to_string(code->get<std::uint64_t>());
  return code->get<std::string>();
}

bool has_code(const json &answer) {
  if (!answer.is_object()) return false;
  const auto code = answer.find("code");
  if (code == answer.end()) return false;
  return code->is_number_unsigned() || (code->is_string() && is_digits(code->get<std::string>()));
}

/// The `data` array of an answer whose code is "0". Any other code is an
/// error of OKX's, whatever else the answer holds (an answer over the rate
/// limit has no `data`).
json data_of(const answer_reader &answer) {
  auto document = answer.parse("code", has_code);
  const auto code = code_of(document);
  if (code != "0") answer.error_code(code);
  auto data = document.find("data");
  if (data == document.end() || !data->is_array()) answer.invalid("data");
  return std::move(*data);
}

} // namespace

std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections) {
  const auto &host = hosts.at(0);
  return {{
      "okx swaps",
      "Fetching OKX swaps list from OKX API endpoint...",
      FETCH_LOCATION,
      INSERT_LOCATION,
      [&connections, url = "https://" + host + "/api/v5/public/instruments"] {
        return read_contract_list(http::get(connections, url, {{"instType", "SWAP"}}, {}).body);
      },
      refused_by_venue,
      [&connections, url = "https://" + host + "/api/v5/public/funding-rate-history"](
          const std::string &symbol, const fetch_window &window) {
        // `after` asks for the rows strictly older than it.
        return std::make_unique<older_than_pager>(
            window, PAGE_PAUSE,
            [&connections, url, symbol](const std::string &older_than) {
              return http::get(connections, url,
                               {{"instId", symbol}, {"after", older_than}, {"limit", PAGE_ROWS}},
                               {});
            },
            [symbol](const http::response &answer) {
              return read_funding_page(answer.body, symbol);
            });
      },
  }};
}

bool refused_by_venue(const http::response &answer) {
  if (refused_by_any_venue(answer)) return true;
  const auto document = json::parse(answer.body, nullptr, false);
  if (!has_code(document)) return false;
  const auto code = code_of(document);
  return code == TOO_FREQUENT || code == SYSTEM_BUSY;
}

contract_list read_contract_list(const std::string &body) {
  const answer_reader answer(VENUE, body, JSON_PARSE_LOCATION);
  contract_list listed;
  for (const auto &instrument : data_of(answer)) {
    const auto &id = answer.string(instrument, "instId");
    const auto &state = answer.string(instrument, "state");
    auto [base, quote] = split_pair(listed_text(instrument, "instFamily"), '-');
    auto kind = listed_text(instrument, "ctType");
    if (kind != "linear" && kind != "inverse") kind.reset();
    // Every swap is a perpetual; the list gives no funding interval.
    add_listed(listed, id,
               {state != "live",
                true,
                {true, std::move(base), std::move(quote), listed_text(instrument, "settleCcy"),
                 std::move(kind), std::nullopt, state}});
  }
  return listed;
}

older_than_page read_funding_page(const std::string &body, const std::string &inst_id) {
  const answer_reader answer(VENUE, body, FETCH_LOCATION);
  older_than_page page;
  for (const auto &row : data_of(answer)) {
    answer.check_symbol(row, "instId", inst_id);
    const auto &time_text = answer.string(row, "fundingTime");
    const auto time = answer.milliseconds(row, "fundingTime");
    // The rate paid; fundingRate is the one predicted before the settlement.
    const auto rate = answer.decimal(row, "realizedRate");
    if (page.rows.empty() || time < page.oldest_milliseconds) {
      page.oldest_milliseconds = time;
      page.oldest_text = time_text;
    }
    page.rows.push_back({time, rate});
  }
  return page;
}

} // namespace zolvan::fetcher::okx
