// The symbol filter test: does any filter occur in a symbol.

#include "commons/symbol_filter.hpp"

#include <gtest/gtest.h>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

TEST(AnyMatchInString, FiltersOccurInTheLoweredText) {
  const struct {
    const char *text;
    std::set<std::string> filters;
    bool matches;
  } cases[] = {
      {"BTCUSD_PERP", {}, false},  // no filter selects nothing
      {"BTCUSD_PERP", {""}, true}, // the empty filter selects everything
      {"", {""}, true},
      {"", {"btc"}, false},
      {"BTCUSD_PERP", {"btc"}, true},
      {"BTCUSDT", {"btc"}, true},
      {"BTCUSD_PERP", {"usd_p"}, true},
      {"BTCUSDT", {"usd_p"}, false},
      {"BTCUSD_PERP", {"perp"}, true}, // at the end
      {"BTCUSD_PERP", {"btcusd_perp"}, true},
      {"BTCUSDT", {"btcusdt_"}, false}, // longer than the text
      {"BTCUSDT", {"BTC"}, false},      // only the text is lowered
      {"btcusdt", {"btc"}, true},
      {"ETHUSDT", {"btc", "eth"}, true}, // any filter will do
      {"ETHUSDT", {"btc", "sol"}, false},
      {"ETHUSDT", {"eht"}, false}, // contiguous bytes, in order
      {"1000PEPEUSDT", {"1000pepe"}, true},
      {"\xC4USD", {"\xE4"}, false}, // only A to Z are lowered
      {"\xC4USD", {"\xC4"}, true},
  };
  for (const auto &c : cases) {
    std::string filters;
    for (const auto &filter : c.filters)
      filters += "'" + filter + "' ";
    EXPECT_EQ(any_match_in_string(c.text, c.filters), c.matches) << c.text << " / " << filters;
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
