#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

TEST(Smoke, PrintsHelp) {
  const auto result = zolvan::testing::run_dozozur({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Zolvan Dozozur"), std::string::npos);
}
