#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/mock_exchange.hpp"

namespace zolvan::testing {

/// The request line targets the tool must send ("fapi" or "dapi").
inline std::string exchange_info_target(const std::string &api) {
  return "/" + api + "/v1/exchangeInfo";
}

inline std::string funding_target(const std::string &api, const std::string &symbol,
                                  std::int64_t end_ms) {
  return "/" + api + "/v1/fundingRate?endTime=" + std::to_string(end_ms) +
         "&limit=1000&symbol=" + symbol;
}

/// The "endTime" value of a funding request target, -1 without one.
inline std::int64_t end_time_of(const std::string &target) {
  const auto at = target.find("endTime=");
  return at == std::string::npos ? -1 : std::stoll(target.substr(at + 8));
}

inline std::vector<std::string> targets(const std::vector<logged_request> &requests) {
  std::vector<std::string> targets;
  for (const auto &request : requests)
    targets.push_back(request.target);
  return targets;
}

/// An end time the tool reads from its clock during the run.
inline constexpr std::int64_t NOW = -1;

/// A request the tool should send: exchange information when `symbol` is
/// empty, otherwise a page of `symbol` ending at `end_ms`.
struct expected_request {
  std::string api;
  std::string symbol;
  std::int64_t end_ms = NOW;
};

/// The targets of `expected`, each NOW replaced by the end time actually sent
/// in that place once it is checked to lie within [before_ms, after_ms].
inline std::vector<std::string> expected_targets(const std::vector<expected_request> &expected,
                                                 const std::vector<logged_request> &received,
                                                 std::int64_t before_ms, std::int64_t after_ms) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto &request = expected[i];
    if (request.symbol.empty()) {
      result.push_back(exchange_info_target(request.api));
      continue;
    }
    auto end = request.end_ms;
    if (end == NOW && i < received.size()) {
      end = end_time_of(received[i].target);
      EXPECT_GE(end, before_ms) << received[i].target;
      EXPECT_LE(end, after_ms) << received[i].target;
    }
    result.push_back(funding_target(request.api, request.symbol, end));
  }
  return result;
}

} // namespace zolvan::testing
