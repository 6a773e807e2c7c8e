#include "console/terminal_text.hpp"

#include <fmt/format.h>

namespace zolvan::console {

namespace {

bool is_line_layout(char c) {
  return c == '\n' || c == '\r' || c == '\t';
}

void append_escaped(std::string &out, char c) {
  constexpr const char *HEX_DIGITS = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  out += "\\x";
  out += HEX_DIGITS[byte >> 4U];
  out += HEX_DIGITS[byte & 0xFU];
}

std::string escaped(std::string_view text, bool keep_line_layout) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_control_character(c) && !(keep_line_layout && is_line_layout(c)))
      append_escaped(out, c);
    else
      out += c;
  }
  return out;
}

} // namespace

bool is_control_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

std::string escaped_control_characters(std::string_view text) {
  return escaped(text, false);
}

std::string terminal_safe(std::string_view text) {
  return escaped(text, true);
}

std::string reported_text(std::string_view text) {
  // Cut first: the limit counts what the venue sent, not its escapes.
  auto reported = terminal_safe(text.substr(0, REPORTED_TEXT_LIMIT));
  if (text.size() > REPORTED_TEXT_LIMIT)
    reported += fmt::format("[... {} more bytes]", text.size() - REPORTED_TEXT_LIMIT);
  return reported;
}

} // namespace zolvan::console
