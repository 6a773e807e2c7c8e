// The HTTP client against the local mock exchange: the request line it sends,
// the headers, and the body it hands back whatever the status.

#include "http/client.hpp"

#include "http/connection_pool.hpp"

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

/// One request through a pool of its own.
std::string get_once(const std::string &url, const http::string_map &parameters,
                     const http::string_map &headers) {
  http::connection_pool connections;
  return http::get(connections, url, parameters, headers).body;
}

json one_contract() {
  return mock_config({}, {perpetual("BTCUSDT", latest_funding_boundary(), 1)});
}

TEST(HttpGet, QueryPairsGoOutInKeyOrderValuesPercentEncoded) {
  const struct {
    http::string_map parameters;
    const char *query;
  } cases[] = {
      {{}, ""}, // no "?" at all
      {{{"symbol", "BTCUSDT"}, {"endTime", "1700000000000"}, {"limit", "1000"}},
       "?endTime=1700000000000&limit=1000&symbol=BTCUSDT"},
      {{{"b", "2"}, {"B", "1"}, {"a", "3"}}, "?B=1&a=3&b=2"}, // byte-wise key order
      {{{"x", "AZaz09-._~"}}, "?x=AZaz09-._~"},               // unreserved: as they are
      {{{"x", "a&b=c"}}, "?x=a%26b%3Dc"},
      {{{"x", "a b+/%?#\n"}}, "?x=a%20b%2B%2F%25%3F%23%0A"},
      {{{"x", "\xE5\xB8\x81USDT\xFF"}}, "?x=%E5%B8%81USDT%FF"}, // bytes, upper-case digits
      {{{"x", ""}}, "?x="},
  };
  const mock_exchange mock(one_contract());
  const auto url = "https://" + mock.host() + "/mock/headers";
  std::vector<std::string> expected;
  for (const auto &c : cases) {
    const auto result =
        mock_exchange::call_trusting_mock([&] { return get_once(url, c.parameters, {}); });
    EXPECT_EQ(result.out, "");
    expected.push_back(std::string("/mock/headers") + c.query);
  }
  EXPECT_EQ(targets(mock.requests()), expected);
}

TEST(HttpGet, SendsExactlyTheHeadersGiven) {
  const mock_exchange mock(one_contract());
  const auto url = "https://" + mock.host() + "/mock/headers";
  const auto host = json::array({"Host", mock.host()});
  const auto accept = json::array({"Accept", "*/*"});

  const auto plain = mock_exchange::call_trusting_mock([&] { return get_once(url, {}, {}); });
  EXPECT_EQ(json::parse(plain.value), json::array({host, accept}));

  const auto one = mock_exchange::call_trusting_mock([&] {
    return get_once(url, {}, {{"X-MBX-APIKEY", "key"}});
  });
  EXPECT_EQ(json::parse(one.value),
            json::array({host, accept, json::array({"X-MBX-APIKEY", "key"})}));
}

TEST(HttpGet, ReturnsTheBodyWhateverTheStatus) {
  const mock_exchange mock(
      mock_config({}, {perpetual("BTCUSDT", latest_funding_boundary(), 1)},
                  {{{"kind", "empty_body"}, {"endpoint", "exchangeInfo"}},
                   {{"kind", "html_error"}, {"endpoint", "fundingRate"}, {"symbol", "BTCUSDT"}}}));
  const auto base = "https://" + mock.host();
  const struct {
    std::string path;
    http::string_map parameters;
    std::string body;
  } cases[] = {
      {"/fapi/v1/fundingRate", {{"symbol", "NOPE"}}, R"({"code":-1121,"msg":"Invalid symbol."})"},
      {"/fapi/v1/fundingRate",
       {{"symbol", "BTCUSDT"}},
       "<html><head><title>502 Bad Gateway</title></head><body>502 Bad Gateway</body></html>"},
      {"/fapi/v1/exchangeInfo", {}, ""},
  };
  for (const auto &c : cases) {
    const auto result = mock_exchange::call_trusting_mock(
        [&] { return get_once(base + c.path, c.parameters, {}); });
    EXPECT_EQ(result.value, c.body) << c.path;
    EXPECT_EQ(result.out, "");
  }
}

// An answer of up to 64 MiB is taken whole; one byte more stops the transfer,
// whether the length is announced (libcurl refuses it before the body) or
// the body is chunked (refused as it passes the limit). Each body is a page
// padded with spaces, so only its size is wrong.
TEST(HttpGet, AnswerPastSixtyFourMebibytesIsRefused) {
  constexpr long LIMIT = 64L << 20;
  const struct {
    long bytes;
    bool chunked;
    const char *result; // the body's length, and whether the transfer failed
    const char *out;
  } cases[] = {
      {LIMIT, false, "67108864 taken", ""},
      {LIMIT + 1, false, "2 failed", "Answer larger than 64 MiB: transfer stopped\n"},
      {LIMIT, true, "67108864 taken", ""},
      {LIMIT + 1, true, "2 failed", "Answer larger than 64 MiB: transfer stopped\n"},
  };
  std::vector<json> faults;
  for (const auto &c : cases)
    faults.push_back({{"kind", "large_body"},
                      {"request", faults.size() + 1},
                      {"bytes", c.bytes},
                      {"chunked", c.chunked}});
  const mock_exchange mock(
      mock_config({}, {perpetual("BTCUSDT", latest_funding_boundary(), 1)}, faults));
  const auto url = "https://" + mock.host() + "/fapi/v1/exchangeInfo";
  for (const auto &c : cases) {
    const auto result = mock_exchange::call_trusting_mock([&] {
      http::connection_pool connections;
      const auto answer = http::get(connections, url, {}, {});
      return std::to_string(answer.body.size()) + (answer.transfer_failed ? " failed" : " taken");
    });
    EXPECT_EQ(result.value, c.result) << c.bytes << (c.chunked ? " chunked" : "");
    EXPECT_EQ(result.out, c.out) << c.bytes << (c.chunked ? " chunked" : "");
  }
}

// A URL the library refuses never leaves: its message (libcurl leaves it
// empty for a malformed URL) on a line of its own, and "{}" as the body.
// Query values are encoded, so only a base URL can be malformed.
TEST(HttpGet, RefusedUrlPrintsTheLibrarysMessageAndGivesEmptyObject) {
  const mock_exchange mock(one_contract());
  const auto url = "https://" + mock.host() + "/mock/headers";
  for (const char *path : {"/a b", "/a\nb"}) {
    const auto result = mock_exchange::call_trusting_mock([&] {
      return get_once(url + path, {{"x", "1"}}, {});
    });
    EXPECT_EQ(result.value, "{}");
    EXPECT_EQ(result.out, "\n");
  }
  EXPECT_TRUE(mock.requests().empty());
}

TEST(HttpGet, UntrustedServerIsRefused) {
  const mock_exchange mock(one_contract());
  // Outside the private namespace the mock's authority is unknown.
  std::string body;
  const auto out = captured_stdout(
      [&] { body = get_once("https://" + mock.host() + "/fapi/v1/exchangeInfo", {}, {}); });
  EXPECT_EQ(body, "{}");
  EXPECT_EQ(out, "SSL certificate problem: unable to get local issuer certificate\n");
  EXPECT_TRUE(mock.requests().empty());
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
