#include "dozozur/okx.hpp"

#include <chrono>

#include "dozozur/api_fetch.hpp"
#include "dozozur/okx_answer.hpp"
#include "http/get.hpp"

namespace zolvan::fetcher {

namespace {

using commons::time_point;

constexpr const char *INSERT_LOCATION = "zolvan::fetcher::okx::fetch_fundings()::insert_funding";

/// OKX allows 10 history requests in 2 seconds per address and instrument: a
/// page every 0.2 s. Twice that leaves room for a slow clock or a retry.
constexpr std::chrono::milliseconds PAGE_PAUSE{400};

/// The most rows OKX sends in one history page.
constexpr const char *PAGE_ROWS = "400";

/// `after` asks for rows strictly older than it: one millisecond past the
/// window's end first, then the oldest time received, as OKX wrote it.
class after_pager : public history_pager {
public:
  after_pager(http::connection_pool &connections, std::string url, std::string inst_id,
              time_point end)
      : connections_(connections), url_(std::move(url)), inst_id_(std::move(inst_id)),
        after_milliseconds_(commons::to_milliseconds(end) + 1),
        after_(std::to_string(after_milliseconds_)) {}

  std::vector<funding_row> next_page() override {
    auto page = okx::read_funding_page(http::get(
        connections_, url_, {{"instId", inst_id_}, {"after", after_}, {"limit", PAGE_ROWS}}, {}));
    oldest_ = std::move(page.oldest_funding_time);
    oldest_milliseconds_ = page.oldest_milliseconds;
    return std::move(page.rows);
  }

  bool move_past(time_point) override {
    // A page that does not reach back past `after` would come again.
    if (oldest_milliseconds_ >= after_milliseconds_) return false;
    after_milliseconds_ = oldest_milliseconds_;
    after_ = std::move(oldest_);
    return true;
  }

private:
  http::connection_pool &connections_;
  std::string url_;
  std::string inst_id_;
  std::int64_t after_milliseconds_;
  std::string after_;
  // Of the page just read.
  std::string oldest_;
  std::int64_t oldest_milliseconds_ = 0;
};

} // namespace

std::optional<contract_list> Okx::fetch_fundings(const std::set<std::string> &symbols,
                                                 const time_point &start, const time_point &end,
                                                 bool backfill_new) {
  const funding_api swaps{
      dozozur::exchange::okx,
      "okx swaps",
      "Fetching OKX swaps list from OKX API endpoint...",
      okx::FETCH_LOCATION,
      INSERT_LOCATION,
      PAGE_PAUSE,
      [this](const std::set<std::string> &filters) {
        return okx::read_contract_list(http::get(*connections,
                                                 "https://" + api + "/api/v5/public/instruments",
                                                 {{"instType", "SWAP"}}, {}),
                                       filters);
      },
      [this](const std::string &symbol, const fetch_window &window) {
        return std::make_unique<after_pager>(
            *connections, "https://" + api + "/api/v5/public/funding-rate-history", symbol,
            window.end);
      },
  };
  return fetch_api_fundings(swaps, *db, symbols, start, end, backfill_new);
}

} // namespace zolvan::fetcher
