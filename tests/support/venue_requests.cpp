/*
 * Builds both sides of a test against the mock exchange: the JSON that configures it and the exact
 * requests the tool is expected to send. Configuration starts with mock_config, takes entries from
 * the small per-venue builders, and passes through the with_ functions, each of which adds one or
 * two venues and returns the result. The target functions spell out request lines character by
 * character, so parameter order and number format matter. expected_target picks among them by API
 * name, and expected_targets applies it to a whole run, first filling in times that only the
 * tool's clock could know. Its result can then be compared with what targets extracts from the
 * logged requests.
 */
#include "support/venue_requests.hpp"

#include <gtest/gtest.h>

#include "venues/gate.hpp"

#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"

namespace zolvan::testing {

namespace fs = std::filesystem;

nlohmann::json mock_config(const std::vector<nlohmann::json> &dapi_symbols,
                           const std::vector<nlohmann::json> &fapi_symbols,
                           const std::vector<nlohmann::json> &faults) {
  // Every inner list is a pair starting with a string, which is what makes the library build
  // objects here rather than arrays.
  nlohmann::json config = {{"dapi", {{"symbols", dapi_symbols}}},
                           {"fapi", {{"symbols", fapi_symbols}}}};
  // Without faults the key is absent altogether, not present as an empty array.
  if (!faults.empty()) config["faults"] = faults;
  return config;
}

nlohmann::json perpetual(const std::string &symbol, std::int64_t first_funding_time,
                         std::size_t count, const std::vector<int> &jitter_ms) {
  return {{"symbol", symbol},
          {"firstFundingTime", first_funding_time},
          {"count", count},
          {"jitterMs", jitter_ms}};
}

nlohmann::json delivery(const std::string &symbol) {
  return {{"symbol", symbol}, {"contractType", "CURRENT_QUARTER"}};
}

nlohmann::json okx_swap(const std::string &inst_id, std::int64_t first_funding_time,
                        std::size_t count, const std::vector<int> &jitter_ms) {
  return {{"instId", inst_id},
          {"firstFundingTime", first_funding_time},
          {"count", count},
          {"jitterMs", jitter_ms}};
}

nlohmann::json bybit_perpetual(const std::string &symbol, std::int64_t first_funding_time,
                               std::size_t count, const std::vector<int> &jitter_ms) {
  // The entry itself carries no category; that follows from whether with_venues receives it in the
  // inverse or the linear list.
  return perpetual(symbol, first_funding_time, count, jitter_ms);
}

nlohmann::json bybit_futures(const std::string &symbol, const std::string &contract_type) {
  return {{"symbol", symbol}, {"contractType", contract_type}};
}

// Takes the configuration by value, so the caller's copy stays as it was and calls can be nested
// around mock_config. A list passed here replaces one set earlier under the same key.
nlohmann::json with_venues(nlohmann::json config, const std::vector<nlohmann::json> &okx_swaps,
                           const std::vector<nlohmann::json> &bybit_inverse,
                           const std::vector<nlohmann::json> &bybit_linear) {
  // Indexing a key that does not exist yet inserts null, which turns into an object at the next
  // index, so the venue's level need not be created first.
  config["okx"]["symbols"] = okx_swaps;
  config["bybit"]["inverse"]["symbols"] = bybit_inverse;
  config["bybit"]["linear"]["symbols"] = bybit_linear;
  return config;
}

nlohmann::json hyperliquid_coin(const std::string &name, std::int64_t first_funding_time,
                                std::size_t count, const std::vector<int> &jitter_ms) {
  return {{"name", name},
          {"firstFundingTime", first_funding_time},
          {"count", count},
          {"jitterMs", jitter_ms}};
}

nlohmann::json gate_contract(const std::string &name, std::int64_t first_funding_time,
                             std::size_t count) {
  return {{"name", name}, {"firstFundingTime", first_funding_time}, {"count", count}};
}

nlohmann::json with_gate(nlohmann::json config, const std::vector<nlohmann::json> &usdt,
                         const std::vector<nlohmann::json> &btc) {
  config["gate"]["usdt"]["symbols"] = usdt;
  config["gate"]["btc"]["symbols"] = btc;
  return config;
}

nlohmann::json with_hyperliquid(nlohmann::json config, const std::vector<nlohmann::json> &coins) {
  config["hyperliquid"]["coins"] = coins;
  return config;
}

nlohmann::json bitget_perpetual(const std::string &symbol, std::int64_t first_funding_time,
                                std::size_t count, const std::vector<int> &jitter_ms) {
  return perpetual(symbol, first_funding_time, count, jitter_ms);
}

nlohmann::json with_bitget(nlohmann::json config, const std::vector<nlohmann::json> &usdt_futures,
                           const std::vector<nlohmann::json> &coin_futures,
                           const std::vector<nlohmann::json> &usdc_futures) {
  config["bitget"]["USDT-FUTURES"]["symbols"] = usdt_futures;
  config["bitget"]["COIN-FUTURES"]["symbols"] = coin_futures;
  config["bitget"]["USDC-FUTURES"]["symbols"] = usdc_futures;
  return config;
}

std::string hyperliquid_meta_body() {
  return R"({"type":"meta"})";
}

std::string hyperliquid_funding_body(const std::string &coin, std::int64_t start_ms,
                                     std::optional<std::int64_t> end_ms) {
  // Concatenated by hand because nlohmann::json sorts object keys, which would put "coin" before
  // "type". Only the coin goes through dump(), for its quotes and escaping. Coin BTC from 1000
  // with no end gives {"type":"fundingHistory","coin":"BTC","startTime":1000}.
  return R"({"type":"fundingHistory","coin":)" + nlohmann::json(coin).dump() + R"(,"startTime":)" +
         std::to_string(start_ms) + (end_ms ? R"(,"endTime":)" + std::to_string(*end_ms) : "") +
         "}";
}

std::string okx_instruments_target() {
  return "/api/v5/public/instruments?instType=SWAP";
}

std::string okx_funding_target(const std::string &inst_id, std::int64_t after_ms) {
  return "/api/v5/public/funding-rate-history?after=" + std::to_string(after_ms) +
         "&instId=" + inst_id + "&limit=400";
}

std::string bybit_instruments_target(const std::string &category, const std::string &cursor) {
  // An empty cursor drops the whole parameter, as on the first page. A given one is inserted
  // unescaped, so it must already be in the form the request line carries.
  return "/v5/market/instruments-info?category=" + category +
         (cursor.empty() ? "" : "&cursor=" + cursor) + "&limit=1000";
}

std::string bybit_funding_target(const std::string &category, const std::string &symbol,
                                 std::int64_t end_ms) {
  return "/v5/market/funding/history?category=" + category + "&endTime=" + std::to_string(end_ms) +
         "&limit=200&symbol=" + symbol;
}

std::string gate_contracts_target(const std::string &settle, int offset) {
  return "/api/v4/futures/" + settle + "/contracts?limit=1000&offset=" + std::to_string(offset);
}

std::string gate_funding_target(const std::string &settle, const std::string &contract,
                                std::int64_t from_ms, std::int64_t to_ms) {
  // Integer division drops the milliseconds: 1700000000999 is sent as 1700000000.
  return "/api/v4/futures/" + settle + "/funding_rate?contract=" + contract +
         "&from=" + std::to_string(from_ms / 1000) +
         "&limit=1000&to=" + std::to_string(to_ms / 1000);
}

std::string bitget_contracts_target(const std::string &product_type) {
  return "/api/v2/mix/market/contracts?productType=" + product_type;
}

std::string bitget_funding_target(const std::string &product_type, const std::string &symbol,
                                  int page) {
  return "/api/v2/mix/market/history-fund-rate?pageNo=" + std::to_string(page) +
         "&pageSize=100&productType=" + product_type + "&symbol=" + symbol;
}

std::vector<std::string> fetch_args(const fs::path &db, const std::vector<std::string> &symbols,
                                    const fetch_period &period,
                                    const std::vector<std::string> &exchanges) {
  std::vector<std::string> args{"--get", "fundings", "--exchanges"};
  args.insert(args.end(), exchanges.begin(), exchanges.end());
  args.insert(args.end(), {"--db", db.string(), "--symbols"});
  args.insert(args.end(), symbols.begin(), symbols.end());
  // A bound that is not set leaves out its flag as well as its value.
  if (period.start_ms) args.insert(args.end(), {"--period-start", utc_text(*period.start_ms)});
  if (period.end_ms) args.insert(args.end(), {"--period-end", utc_text(*period.end_ms)});
  return args;
}

std::string exchange_info_target(const std::string &api) {
  return "/" + api + "/v1/exchangeInfo";
}

std::string funding_target(const std::string &api, const std::string &symbol, std::int64_t end_ms) {
  // Keys stand in alphabetical order, although the Binance fetcher hands symbol to the HTTP client
  // first.
  return "/" + api + "/v1/fundingRate?endTime=" + std::to_string(end_ms) +
         "&limit=1000&symbol=" + symbol;
}

std::vector<std::string> targets(const std::vector<logged_request> &requests) {
  std::vector<std::string> targets;
  for (const auto &request : requests)
    targets.push_back(request.target);
  return targets;
}

namespace {

/// The target of `request`, its end as it is.
std::string expected_target(const expected_request &request) {
  const std::string bybit = "bybit-";
  const std::string gate = "gate-";
  // The venue prefix is cut off and the rest goes into the target: "gate-usdt" yields "usdt". In
  // every branch an empty symbol selects the contract list.
  if (request.api.starts_with(gate)) {
    const auto settle = request.api.substr(gate.size());
    // Gate pages its list by number, so the cursor text is parsed as an offset; std::stoi throws
    // if it does not start with one.
    return request.symbol.empty()
               ? gate_contracts_target(settle,
                                       request.cursor.empty() ? 0 : std::stoi(request.cursor))
               : gate_funding_target(settle, request.symbol, request.start_ms, request.end_ms);
  }
  const std::string bitget = "bitget-";
  if (request.api.starts_with(bitget)) {
    const auto product_type = request.api.substr(bitget.size());
    return request.symbol.empty()
               ? bitget_contracts_target(product_type)
               : bitget_funding_target(product_type, request.symbol, request.page);
  }
  if (request.api.starts_with(bybit)) {
    const auto category = request.api.substr(bybit.size());
    return request.symbol.empty() ? bybit_instruments_target(category, request.cursor)
                                  : bybit_funding_target(category, request.symbol, request.end_ms);
  }
  if (request.api == "okx")
    return request.symbol.empty() ? okx_instruments_target()
                                  : okx_funding_target(request.symbol, request.end_ms);
  // Any name not matched above ends up here and becomes the first path segment, so a misspelt API
  // gives a wrong target, not an error.
  return request.symbol.empty() ? exchange_info_target(request.api)
                                : funding_target(request.api, request.symbol, request.end_ms);
}

} // namespace

// Pairs requests by position and returns one target per expected request, so a missing or surplus
// request shows up as a difference in length. A time taken from the received request matches
// itself in that comparison, which is why its range is checked here; path, symbol and limit are
// still compared in full. The EXPECT checks do not stop the loop.
std::vector<std::string> expected_targets(const std::vector<expected_request> &expected,
                                          const std::vector<logged_request> &received,
                                          std::int64_t before_ms, std::int64_t after_ms) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto request = expected[i];
    // Without a received counterpart NOW stays in place and is formatted as a plain number.
    if (request.api.starts_with("gate-") && !request.symbol.empty() && i < received.size()) {
      // Whole seconds: an end read from the clock is sent as its second.
      const auto query = received[i].query();
      const auto sent = [&](const char *name) {
        const auto value = query.find(name);
        // Back to milliseconds, the unit of the bounds. An absent parameter gives -1, which fails
        // the end's lower check when before_ms is a present clock reading.
        return value == query.end() ? -1 : std::stoll(value->second) * 1000;
      };
      const std::int64_t depth_ms = std::chrono::milliseconds(fetcher::gate::HISTORY_DEPTH).count();
      if (request.end_ms == NOW) {
        request.end_ms = sent("to");
        // The lower bound is cut to its second too: with before_ms at 1700000000900, a sent
        // 1700000000 means 1700000000000 and must pass.
        EXPECT_GE(request.end_ms, before_ms / 1000 * 1000) << received[i].target;
        EXPECT_LE(request.end_ms, after_ms) << received[i].target;
      }
      if (request.start_ms == NOW) {
        request.start_ms = sent("from");
        EXPECT_GE(request.start_ms, before_ms - depth_ms) << received[i].target;
        // The extra second admits a start rounded up. If the clock less the depth runs from 5100
        // to 5200, 6000 passes and 5000 fails.
        EXPECT_LE(request.start_ms, after_ms - depth_ms + 1000) << received[i].target;
      }
      result.push_back(expected_target(request));
      continue;
    }
    // Bitget requests also default to NOW but carry no time, so looking one up would only produce
    // a failed check.
    const bool timed = !request.api.starts_with("bitget-");
    if (timed && !request.symbol.empty() && request.end_ms == NOW && i < received.size()) {
      const bool okx = request.api == "okx";
      const auto query = received[i].query();
      const auto sent = query.find(okx ? "after" : "endTime");
      request.end_ms = sent == query.end() ? -1 : std::stoll(sent->second);
      // OKX's "after" is exclusive, so a clock reading of 1000 is sent as 1001. The one is taken
      // off for the check only; the target keeps the value as sent.
      EXPECT_GE(request.end_ms - (okx ? 1 : 0), before_ms) << received[i].target;
      EXPECT_LE(request.end_ms - (okx ? 1 : 0), after_ms) << received[i].target;
    }
    result.push_back(expected_target(request));
  }
  return result;
}

} // namespace zolvan::testing
