#include "venues/hyperliquid.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/exception.hpp"
#include "fetch/answer_reader.hpp"
#include "fetch/forward_pager.hpp"
#include "fetch/page_pause.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher::hyperliquid {

namespace {

using nlohmann::json;

constexpr const char *VENUE = "Hyperliquid";

constexpr const char *INSERT_LOCATION =
    "zolvan::fetcher::hyperliquid::fetch_fundings()::insert_funding";

/// Hourly: once a page's newest row lies within the hour before the
/// window's end, no later funding can exist yet.
constexpr std::chrono::hours FUNDING_INTERVAL{1};

constexpr const char *USDC = "USDC";

const http::string_map JSON_CONTENT{{"Content-Type", "application/json"}};

bool has_universe(const json &meta) {
  return meta.is_object() && meta.contains("universe") && meta["universe"].is_array();
}

bool is_array(const json &page) {
  return page.is_array();
}

/// The answer's body, once its status says it holds one. A failed transfer
/// has no status; its "{}" fails as the answer of any venue does.
const std::string &body_of(const http::response &answer, const char *where) {
  if (!answer.transfer_failed && answer.status != 200)
    throw zolvan::exception(
        fmt::format("{} API endpoint returned HTTP status {}", VENUE, answer.status), answer.body,
        where);
  return answer.body;
}

} // namespace

std::vector<funding_api> apis(const std::vector<std::string> &hosts,
                              http::connection_pool &connections) {
  const auto url = "https://" + hosts.at(0) + "/info";
  return {{
      "hyperliquid perpetuals",
      "Fetching Hyperliquid perpetuals list from Hyperliquid API endpoint...",
      FETCH_LOCATION,
      INSERT_LOCATION,
      [&connections, url] {
        auto listed = read_contract_list(http::post(connections, url, meta_body(), JSON_CONTENT));
        pause_after_page(pause_after(0));
        return listed;
      },
      refused_by_venue,
      [&connections, url](const std::string &symbol, const fetch_window &window) {
        return std::make_unique<forward_pager>(
            window, FUNDING_INTERVAL, pause_after,
            [&connections, url, symbol](std::int64_t start_ms, std::int64_t end_ms) {
              return http::post(connections, url, funding_history_body(symbol, start_ms, end_ms),
                                JSON_CONTENT);
            },
            [symbol](const http::response &answer) { return read_funding_page(answer, symbol); });
      },
  }};
}

bool refused_by_venue(const http::response &answer) {
  // Its 500 with the body null answers a coin that pays no funding.
  if (answer.status == 500 && answer.body == "null") return false;
  return refused_by_any_venue(answer);
}

std::string meta_body() {
  return R"({"type":"meta"})";
}

std::string funding_history_body(const std::string &coin, std::int64_t start_ms,
                                 std::int64_t end_ms) {
  // Members in the documented order; the coin as a JSON string.
  return fmt::format(R"({{"type":"fundingHistory","coin":{},"startTime":{},"endTime":{}}})",
                     json(coin).dump(), start_ms, end_ms);
}

contract_list read_contract_list(const http::response &answer) {
  const answer_reader reader(VENUE, body_of(answer, JSON_PARSE_LOCATION), JSON_PARSE_LOCATION);
  const auto meta = reader.parse("universe", has_universe);
  contract_list listed;
  for (const auto &coin : meta["universe"]) {
    const auto &name = reader.string(coin, "name");
    const auto delisted = coin.find("isDelisted");
    if (delisted != coin.end() && !delisted->is_boolean()) reader.invalid("isDelisted");
    const bool stopped = delisted != coin.end() && delisted->get<bool>();
    // Every coin is a linear perpetual quoted and settled in USDC, funded
    // hourly; its name is its base, prefix and all ("kPEPE").
    add_listed(listed, name,
               {stopped,
                true,
                {true, name, USDC, USDC, "linear", static_cast<double>(FUNDING_INTERVAL.count()),
                 stopped ? "delisted" : "listed"}});
  }
  return listed;
}

std::vector<funding_row> read_funding_page(const http::response &answer, const std::string &coin) {
  const answer_reader reader(VENUE, body_of(answer, FETCH_LOCATION), FETCH_LOCATION);
  const auto page = reader.parse("fundings", is_array);
  std::vector<funding_row> rows(page.size());
  std::transform(page.begin(), page.end(), rows.begin(), [&](const json &row) {
    if (reader.string(row, "coin") != coin) reader.invalid("coin");
    // The premium is not read: a recorded row has "NaN" there.
    return funding_row{reader.milliseconds_number(row, "time"), reader.decimal(row, "fundingRate")};
  });
  return rows;
}

std::chrono::milliseconds pause_after(std::size_t rows) {
  constexpr std::size_t REQUEST_WEIGHT = 20;
  constexpr std::size_t ROWS_PER_WEIGHT = 20;
  const auto weight = REQUEST_WEIGHT + (rows + ROWS_PER_WEIGHT - 1) / ROWS_PER_WEIGHT;
  return std::chrono::milliseconds(weight * 100);
}

} // namespace zolvan::fetcher::hyperliquid
