// The contract list as the fetch takes it: symbols the store and the export
// cannot keep are left out, and named once in a log line.

#include "fetch/contract_list.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using namespace std::string_literals;

const listed_contract STOPPED = [] {
  listed_contract contract;
  contract.stopped = true;
  return contract;
}();

struct listing_case {
  const char *what;
  contract_list listed;
  contract_list kept;
  std::string line;
};

const listing_case LISTINGS[] = {
    {"non-ASCII and printable ASCII stay",
     {{"\xE5\xB8\x81\xE5\xAE\x89USDT", {}}, {"A B~", STOPPED}, {"BTCUSDT", {}}},
     {{"\xE5\xB8\x81\xE5\xAE\x89USDT", {}}, {"A B~", STOPPED}, {"BTCUSDT", {}}},
     ""},
    // A NUL would read back as "BTC", a line feed or `;` would break an
    // export line; they are named in list (byte) order, escaped.
    {"NUL, line feed and separator",
     {{"BTC\0USDT"s, {}}, {"BTCUSDT", {}}, {"ETH\nUSDT", STOPPED}, {"SOL;USDT", {}}},
     {{"BTCUSDT", {}}},
     "Skipping listed symbols that cannot be stored: BTC\\x00USDT, ETH\\x0aUSDT, SOL;USDT"},
    {"every control character, DEL included, and the bytes around them",
     {{"A\x1f", {}},
      {"B\x7f", {}},
      {"C\t", {}},
      {"D\r", {}},
      {"E\x1b[2J", {}},
      {"F ", {}},
      {"G\x80", {}}},
     {{"F ", {}}, {"G\x80", {}}},
     "Skipping listed symbols that cannot be stored: A\\x1f, B\\x7f, C\\x09, D\\x0d, E\\x1b[2J"},
    {"a list of nothing else",
     {{";", STOPPED}},
     {},
     "Skipping listed symbols that cannot be stored: ;"},
};

TEST(ContractList, LeavesOutSymbolsThatCannotBeStored) {
  for (const auto &c : LISTINGS) {
    SCOPED_TRACE(c.what);
    auto listed = c.listed;
    EXPECT_EQ(remove_unstorable(listed), c.line);
    EXPECT_EQ(listed, c.kept);
  }
}

/// A contract of `base` (none when null), perpetual or not, which a filter
/// may select or not.
listed_contract of(const char *base, bool perpetual = true, bool filters_select = true) {
  listed_contract contract;
  contract.filters_select = filters_select;
  contract.terms.perpetual = perpetual;
  if (base != nullptr) contract.terms.base = base;
  return contract;
}

// The coins select perpetuals by their base alone, exactly but for ASCII
// case; the filters select as they always did, by the symbol, where a list
// lets them; either selects.
TEST(ContractList, SelectsByFiltersAndByCoins) {
  const contract_list listed{
      {"BTC", of("BTC")},
      {"BTC-USD-SWAP", of("BTC")},
      {"BTCDOMUSDT", of("BTCDOM")},
      {"BTCUSDT", of("BTC")},
      {"BTCUSDT_210924", of("BTC", false)},
      {"BTC-26DEC25", of("BTC", false, false)},
      {"ETHUSDT", of("eth")},
      {"WBTCUSDT", of("WBTC")},
      {"XBTCUSDT", of(nullptr)},
      {"ÃTHUSDT", of("ÃTH")},
  };
  const struct {
    const char *what;
    std::set<std::string> filters;
    std::set<std::string> coins;
    std::set<std::string> selected;
  } cases[] = {
      {"filters as before: quarterlies where the list lets them",
       {"btcusdt"},
       {},
       {"BTCUSDT", "BTCUSDT_210924", "WBTCUSDT", "XBTCUSDT"}},
      {"every one a filter may select",
       {""},
       {},
       {"BTC", "BTC-USD-SWAP", "BTCDOMUSDT", "BTCUSDT", "BTCUSDT_210924", "ETHUSDT", "WBTCUSDT",
        "XBTCUSDT", "ÃTHUSDT"}},
      {"coins: perpetuals of exactly that base, any case",
       {},
       {"btc", "eth"},
       {"BTC", "BTC-USD-SWAP", "BTCUSDT", "ETHUSDT"}},
      {"either", {"wbtc"}, {"btc"}, {"BTC", "BTC-USD-SWAP", "BTCUSDT", "WBTCUSDT"}},
      // Only ASCII letters are lowered: a non-ASCII base matches as written.
      {"non-ASCII", {}, {"Ã©th", "Ãth"}, {"ÃTHUSDT"}},
      {"neither", {}, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> selected;
    for (const auto &entry : selected_contracts(listed, c.filters, c.coins))
      selected.insert(entry.first);
    EXPECT_EQ(selected, c.selected);
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
