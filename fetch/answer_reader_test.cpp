// Reading the text fields of OKX's and Bybit's answers: times in digits,
// decimal rates, strictly.

#include "fetch/answer_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fetch/funding_row.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

TEST(MillisecondsInDigits, ReadsDigitsAloneWithinATimePoint) {
  const auto max = std::to_string(MAX_FUNDING_MILLISECONDS);
  const struct {
    std::string text;
    std::optional<std::int64_t> milliseconds;
  } cases[] = {
      {"1793635200000", 1'793'635'200'000},
      {"0", 0},
      {"0001", 1},
      {max, MAX_FUNDING_MILLISECONDS},
      {std::to_string(MAX_FUNDING_MILLISECONDS + 1), std::nullopt},
      {"99999999999999999999999", std::nullopt}, // past 64 bits
      {"", std::nullopt},
      {"-1793635200000", std::nullopt},
      {"+1793635200000", std::nullopt},
      {"1793635200000.5", std::nullopt},
      {"1793635200000.0", std::nullopt},
      {"1.7936352e12", std::nullopt},
      {" 1793635200000", std::nullopt},
      {"1793635200000 ", std::nullopt},
      {"0x1A", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(milliseconds_in_digits(c.text), c.milliseconds) << "'" << c.text << "'";
}

TEST(DecimalNumber, ReadsTheWholeTextAsADecimalNumber) {
  const struct {
    const char *text;
    std::optional<double> number;
  } cases[] = {
      {"0.0001", 0.0001},
      {"-0.005", -0.005},
      {"0", 0.0},
      {"0.0000746572360545", 0.0000746572360545},
      {"1e-5", 1e-5},
      {"2.5E+3", 2500.0},
      {"3E-2", 0.03},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+0.1", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"--1", std::nullopt},
      {"1,5", std::nullopt},
      {" 0.1", std::nullopt},
      {"0.1 ", std::nullopt},
      {"0.0001x", std::nullopt},
      {"3.75%", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1e999", std::nullopt},
      {"1e-400", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decimal_number(c.text), c.number) << "'" << c.text << "'";
}

TEST(StringMember, GivesTheMemberOnlyWhenItIsAString) {
  const auto object = nlohmann::json::parse(R"({"a":"x","b":1,"c":null})");
  ASSERT_NE(string_member(object, "a"), nullptr);
  EXPECT_EQ(*string_member(object, "a"), "x");
  EXPECT_EQ(string_member(object, "b"), nullptr);
  EXPECT_EQ(string_member(object, "c"), nullptr);
  EXPECT_EQ(string_member(object, "d"), nullptr);
  EXPECT_EQ(string_member(nlohmann::json::array({"a"}), "a"), nullptr);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
