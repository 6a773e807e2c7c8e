#include "store/exact_rate.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <charconv>
#include <string_view>

namespace zolvan::fetcher {

void append_exact_rate(std::string &out, double rate) {
  // A negative zero reads back as zero: one form for both.
  if (rate == 0) {
    out.push_back('0');
    return;
  }
  // fmt's shortest round-trip digits, in whichever notation it picks:
  // "[-]D[.DDD][e±XX]", or "inf".
  fmt::basic_memory_buffer<char, 32> shortest;
  fmt::format_to(fmt::appender(shortest), FMT_COMPILE("{}"), rate);
  std::string_view text(shortest.data(), shortest.size());
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  if (text.front() < '0' || text.front() > '9') {
    out.append(text);
    return;
  }

  // fmt writes an exponent with its sign ("e-05", "e+300").
  const std::size_t e = text.find('e');
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exponent_text = text.substr(e + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    text = text.substr(0, e);
  }

  // The significant digits, and how many of them stand before the point. At
  // most 17 (a double's shortest), or 16 before fmt turns to an exponent.
  char digits[32];
  int count = 0;
  int point = exponent;
  bool in_fraction = false;
  for (const char c : text) {
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    // Leading zeros ("0.0001") carry no digit: they only move the point.
    if (count == 0 && c == '0') {
      if (in_fraction) --point;
      continue;
    }
    digits[count++] = c;
    if (!in_fraction) ++point;
  }

  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(count));
  } else if (point >= count) {
    out.append(digits, static_cast<std::size_t>(count));
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(count - point));
  }
}

} // namespace zolvan::fetcher
