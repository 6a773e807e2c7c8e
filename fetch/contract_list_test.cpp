// The contract list as the fetch takes it: symbols the store and the export
// cannot keep are left out, and named once in a log line.

#include "fetch/contract_list.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using namespace std::string_literals;

struct listing_case {
  const char *what;
  contract_list listed;
  contract_list kept;
  std::string line;
};

const listing_case LISTINGS[] = {
    {"non-ASCII and printable ASCII stay",
     {{"\xE5\xB8\x81\xE5\xAE\x89USDT", false}, {"A B~", true}, {"BTCUSDT", false}},
     {{"\xE5\xB8\x81\xE5\xAE\x89USDT", false}, {"A B~", true}, {"BTCUSDT", false}},
     ""},
    // A NUL would read back as "BTC", a line feed or `;` would break an
    // export line; they are named in list (byte) order, escaped.
    {"NUL, line feed and separator",
     {{"BTC\0USDT"s, false}, {"BTCUSDT", false}, {"ETH\nUSDT", true}, {"SOL;USDT", false}},
     {{"BTCUSDT", false}},
     "Skipping listed symbols that cannot be stored: BTC\\x00USDT, ETH\\x0aUSDT, SOL;USDT"},
    {"every control character, DEL included, and the bytes around them",
     {{"A\x1f", false},
      {"B\x7f", false},
      {"C\t", false},
      {"D\r", false},
      {"E\x1b[2J", false},
      {"F ", false},
      {"G\x80", false}},
     {{"F ", false}, {"G\x80", false}},
     "Skipping listed symbols that cannot be stored: A\\x1f, B\\x7f, C\\x09, D\\x0d, E\\x1b[2J"},
    {"a list of nothing else",
     {{";", true}},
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

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
