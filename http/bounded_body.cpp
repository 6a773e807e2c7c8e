/*
 * Fills the last block before opening another, and joins the blocks when the body is taken.
 */
#include "http/bounded_body.hpp"

#include <algorithm>
#include <utility>

namespace zolvan::http {

namespace {

constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20U;

} // namespace

bool bounded_body::append(const char *data, std::size_t size) {
  // size_ never passes limit_, so the subtraction cannot wrap, as size_ + size could.
  if (size > limit_ - size_) {
    refused_ = true;
    return false;
  }
  size_ += size;
  while (size > 0) {
    if (blocks_.empty() || blocks_.back().size() == BLOCK_BYTES) {
      // The first block grows as a string does: most answers are small.
      blocks_.emplace_back();
      if (blocks_.size() > 1) blocks_.back().reserve(BLOCK_BYTES);
    }
    auto &block = blocks_.back();
    const auto taken = std::min(size, BLOCK_BYTES - block.size());
    block.append(data, taken);
    data += taken;
    size -= taken;
  }
  return true;
}

std::string bounded_body::take() {
  if (blocks_.size() == 1) return std::move(blocks_.front());
  std::string whole;
  whole.reserve(size_);
  // Each block is swapped for an empty string, and its bytes are freed once appended.
  for (auto &block : blocks_)
    whole.append(std::exchange(block, std::string()));
  return whole;
}

} // namespace zolvan::http
