// Whether a run's audits need a person, from each exchange's totals and
// whether the run fetched it without reading any of its contract lists.

#include "audit/run_verdict.hpp"

#include <gtest/gtest.h>

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

const audit_counts COMPLETE{2, 20, 0, 0, 0, 0, 0};
const audit_counts NOTHING{0, 0, 0, 0, 0, 0, 0};

TEST(RunVerdict, NeedsAttentionForWhatCountsOrForNothingAuditedAnywhere) {
  const struct {
    const char *name;
    std::vector<audited_exchange> audits;
    bool needed;
  } cases[] = {
      {"complete", {{COMPLETE}}, false},
      {"nothing audited", {{NOTHING}}, true},
      {"no exchange at all", {}, true},
      {"a counted gap", {{{2, 20, 1, 1, 0, 1, 0}}}, true},
      {"only old gaps", {{{2, 20, 3, 5, 0, 0, 0}}}, false},
      {"a counted stale symbol", {{{2, 20, 0, 0, 1, 0, 1}}}, true},
      {"only stale symbols that do not count", {{{2, 20, 0, 0, 2, 0, 0}}}, false},
      {"one exchange matching nothing beside one complete", {{COMPLETE}, {NOTHING}}, false},
      {"every exchange matching nothing", {{NOTHING}, {NOTHING}}, true},
      {"a fetched exchange whose lists were not read, beside one complete",
       {{COMPLETE}, {NOTHING, true}},
       true},
      {"lists not read, symbols audited", {{COMPLETE, true}}, false},
      {"a counted gap beside one matching nothing", {{NOTHING}, {{2, 20, 1, 1, 0, 1, 0}}}, true},
      // Whatever the alert days leave of the gaps, and stored rows or not.
      {"only old gaps, and a backfill not completed", {{{2, 20, 3, 5, 0, 0, 0, 1}}}, true},
      {"a backfill not completed beside one complete",
       {{COMPLETE}, {{0, 0, 0, 0, 0, 0, 0, 1}}},
       true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(needs_attention(c.audits), c.needed) << c.name;
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
