#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "store/exact_rate.hpp"

namespace {
namespace TEST_FILE_ID {

std::string exact(double rate) {
  std::string text = "prefix;";
  zolvan::fetcher::append_exact_rate(text, rate);
  return text.substr(7);
}

/// Whether `text` reads back (strtod, to its end) as `value`: the same
/// double, or a zero for either zero.
bool reads_back_as(const std::string &text, double value) {
  char *end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  return *end == '\0' && read == value;
}

/// The significant digits of a plain decimal: leading and trailing zeros,
/// sign and point left out.
int significant_digits(const std::string &text) {
  std::string digits;
  for (const char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

struct exact_case {
  double rate;
  std::string text;
};

TEST(ExactRate, WritesTheShortestPlainDecimal) {
  const std::string zeros_299(299, '0');
  const exact_case cases[] = {
      // The rates of the venues: hourly, eight-hourly, negative, tiny.
      {0.0000125, "0.0000125"},
      {-0.00002535, "-0.00002535"},
      {0.0001, "0.0001"},
      {-0.0000004, "-0.0000004"},
      {0.00001, "0.00001"},
      {4.35e-6, "0.00000435"},
      // Near 1e-7, where six decimals would lose everything.
      {1e-7, "0.0000001"},
      {1.0000000000000001e-07, "0.00000010000000000000001"},
      {9.999999999999998e-08, "0.00000009999999999999998"},
      {-3.25e-7, "-0.000000325"},
      // Both zeros as one.
      {0.0, "0"},
      {-0.0, "0"},
      // Integers and large values: the zeros hold places.
      {1.0, "1"},
      {-1.5, "-1.5"},
      {100.0, "100"},
      {12345.678, "12345.678"},
      {123456.5, "123456.5"},
      {1e16, "10000000000000000"},
      {1.2345678901234568e17, "123456789012345680"},
      {1e300, "1" + std::string(300, '0')},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {0.30000000000000004, "0.30000000000000004"},
      // Tiny, normal and subnormal.
      {1e-300, "0." + zeros_299 + "1"},
      {-1e-300, "-0." + zeros_299 + "1"},
      {std::numeric_limits<double>::min(), "0." + std::string(307, '0') + "22250738585072014"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {-2.5e-320, "-0." + std::string(319, '0') + "25"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto &c : cases) {
    const std::string text = exact(c.rate);
    EXPECT_EQ(text, c.text) << c.text;
    if (std::isfinite(c.rate)) {
      EXPECT_TRUE(reads_back_as(text, c.rate)) << text;
    }
  }
}

// Doubles of every size and the rates venues publish: each is written in
// plain notation, reads back as itself, and no shorter form would.
TEST(ExactRate, EveryDoubleReadsBackFromTheShortestPlainForm) {
  std::mt19937_64 random(20270104);
  std::uniform_int_distribution<std::uint64_t> any_bits;
  std::uniform_real_distribution<double> any_rate(-0.01, 0.01);
  std::uniform_int_distribution<int> decimals(1, 9);
  std::uniform_int_distribution<int> mantissa(-99999, 99999);
  for (int i = 0; i < 200'000; ++i) {
    double rate = 0;
    switch (i % 3) {
    case 0:
      rate = std::bit_cast<double>(any_bits(random));
      if (!std::isfinite(rate)) continue;
      break;
    case 1:
      rate = any_rate(random);
      break;
    default:
      // As a venue writes them: a few digits, scaled.
      rate = mantissa(random) * std::pow(10.0, -decimals(random));
    }
    const std::string text = exact(rate);
    ASSERT_EQ(text.find_first_not_of("-0123456789."), std::string::npos) << text;
    ASSERT_TRUE(reads_back_as(text, rate)) << text;
    const int digits = significant_digits(text);
    if (digits > 1) {
      char shorter[64];
      std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, rate);
      ASSERT_FALSE(reads_back_as(shorter, rate)) << text << " could be " << shorter;
    }
  }
}

} // namespace TEST_FILE_ID
} // namespace
