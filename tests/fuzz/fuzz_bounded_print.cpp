// Word wrapping of any text at any margin and width. Besides crashes it
// checks that no byte of the text is lost: the output, stripped of the style
// sequences, line breaks and margins it adds, must hold the text's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "console/console.hpp"

namespace {

/// Drops ESC[...m sequences.
std::string without_styles(const std::string &out) {
  std::string plain;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b') {
      i = out.find('m', i);
      if (i == std::string::npos) std::abort();
      continue;
    }
    plain += out[i];
  }
  return plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t indent = data[0];
  const std::uint8_t width = data[1];
  const bool skip_first_indent = (data[2] & 1) != 0;
  const bool wrap = (data[2] & 2) != 0;
  const std::string text(reinterpret_cast<const char *>(data + 3), size - 3);

  std::ostringstream captured;
  auto *const original = std::cout.rdbuf(captured.rdbuf());
  zolvan::console::bounded_print(text, indent, width, {"97"}, skip_first_indent, wrap);
  std::cout.rdbuf(original);

  // Every byte of the printed part of the text, carriage returns aside, must
  // appear in order in the output. A text with escape bytes of its own cannot
  // be told apart from the added styles.
  const std::string printed = wrap ? text : text.substr(0, width);
  if (printed.find('\x1b') != std::string::npos) return 0;
  const std::string plain = without_styles(captured.str());
  std::size_t at = 0;
  for (const char c : printed) {
    if (c == '\r') continue;
    at = plain.find(c, at);
    if (at == std::string::npos) std::abort();
    ++at;
  }
  return 0;
}
