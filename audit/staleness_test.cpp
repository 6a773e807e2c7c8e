// Whether a stale symbol needs a person, from what the run read of its
// exchange's two contract lists (each read whole, or not read).

#include "audit/staleness.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

const std::optional<contract_list> NOT_READ = std::nullopt;
const listed_contract STOPPED = [] {
  listed_contract contract;
  contract.stopped = true;
  return contract;
}();
const contract_list TRADING{{"BTCUSDT", {}}};
const contract_list SETTLING{{"BTCUSDT", STOPPED}};
const contract_list WITHOUT_IT{{"ETHUSDT", {}}, {"BTCUSDT_250328", STOPPED}};

TEST(JudgeStaleness, CountsUnlessTheListsReadShowItStopped) {
  const struct {
    const char *name;
    exchange_listings listings;
    stale_judgement judgement;
  } cases[] = {
      {"not fetched", {false, {}}, stale_judgement::noted},
      {"not fetched, whatever was read", {false, {SETTLING, WITHOUT_IT}}, stale_judgement::noted},
      {"every request failed", {true, {NOT_READ, NOT_READ}}, stale_judgement::counted},
      {"listed as trading", {true, {WITHOUT_IT, TRADING}}, stale_judgement::counted},
      {"listed as settling", {true, {WITHOUT_IT, SETTLING}}, stale_judgement::not_trading},
      {"settling in the list that was read",
       {true, {NOT_READ, SETTLING}},
       stale_judgement::not_trading},
      {"in neither list, both read",
       {true, {WITHOUT_IT, WITHOUT_IT}},
       stale_judgement::not_trading},
      {"not in the list read, the other failed",
       {true, {NOT_READ, WITHOUT_IT}},
       stale_judgement::counted},
      {"trading in one, settling in the other",
       {true, {TRADING, SETTLING}},
       stale_judgement::not_trading},
      {"fetched, but no list to read", {true, {}}, stale_judgement::counted},
  };
  for (const auto &c : cases)
    EXPECT_EQ(judge_staleness(c.listings, "BTCUSDT"), c.judgement) << c.name;
}

TEST(ReadNoContractList, OnlyAFetchThatReadNone) {
  EXPECT_FALSE(read_no_contract_list({false, {}}));
  EXPECT_TRUE(read_no_contract_list({true, {}}));
  EXPECT_TRUE(read_no_contract_list({true, {NOT_READ, NOT_READ}}));
  EXPECT_FALSE(read_no_contract_list({true, {NOT_READ, WITHOUT_IT}}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
