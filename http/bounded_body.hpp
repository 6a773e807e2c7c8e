#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zolvan::http {

/// An answer's body as it arrives, up to `limit` bytes: a server may send an
/// endless body, or announce no length at all. The bytes are held in blocks
/// of at most a mebibyte, so that the body never needs a second copy of
/// itself to grow: a body refused at the limit has held about the limit,
/// not twice it.
class bounded_body {
public:
  explicit bounded_body(std::size_t limit) : limit_(limit) {}

  /// Appends `size` bytes; false, keeping none of them, when they would take
  /// the body past the limit.
  bool append(const char *data, std::size_t size);

  /// Bytes were refused: the body is not whole.
  bool refused() const { return refused_; }

  /// The body in one string, taken once; each block is let go as soon as
  /// it is copied.
  std::string take();

private:
  std::size_t limit_;
  std::size_t size_ = 0;
  bool refused_ = false;
  std::vector<std::string> blocks_;
};

} // namespace zolvan::http
