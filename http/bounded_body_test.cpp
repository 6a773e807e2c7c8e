// An answer's body held up to its limit: every byte up to it kept in order,
// none past it.

#include "http/bounded_body.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zolvan::http {
namespace {
namespace TEST_FILE_ID {

TEST(BoundedBody, KeepsUpToTheLimitAndRefusesWhatPassesIt) {
  const struct {
    std::size_t limit;
    std::vector<std::string> pieces;
    std::vector<bool> taken;
    std::string body;
  } cases[] = {
      {10, {"abc", "defghij"}, {true, true}, "abcdefghij"}, // exactly the limit
      {10, {"abc", "defghij", "k"}, {true, true, false}, "abcdefghij"},
      {10, {"abc", "defghijk"}, {true, false}, "abc"}, // a refused piece is kept in no part
      {10, {"abcdefghijk"}, {false}, ""},
      {0, {"", "a"}, {true, false}, ""},
  };
  for (const auto &c : cases) {
    bounded_body body(c.limit);
    std::vector<bool> taken;
    for (const auto &piece : c.pieces)
      taken.push_back(body.append(piece.data(), piece.size()));
    EXPECT_EQ(taken, c.taken) << c.body;
    EXPECT_EQ(body.refused(), !c.taken.back()) << c.body;
    EXPECT_EQ(body.take(), c.body);
  }
}

// Past a mebibyte the body is held in blocks: taken whole, in order, as libcurl
// hands its pieces (16 KiB at most, of any length).
TEST(BoundedBody, LongBodyComesBackWholeAcrossBlocks) {
  constexpr std::size_t LIMIT = (std::size_t{3} << 20U) + 5;
  std::string sent;
  for (std::size_t i = 0; sent.size() < LIMIT; ++i)
    sent += static_cast<char>('a' + i % 23);
  bounded_body body(LIMIT);
  for (std::size_t at = 0, length = 1; at < sent.size(); at += length, length = length * 7 % 16381)
    ASSERT_TRUE(body.append(sent.data() + at, std::min(length, sent.size() - at))) << at;
  EXPECT_FALSE(body.append("x", 1));
  EXPECT_EQ(body.take(), sent);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::http
