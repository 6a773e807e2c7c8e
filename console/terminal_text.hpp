#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolvan::console {

/// The most of an outside text (a venue's answer) that a report prints, in
/// the text's own bytes: a failing page can be megabytes.
inline constexpr std::size_t REPORTED_TEXT_LIMIT = 64 * 1024;

/// Whether `c` is a control character: bytes 0x00-0x1F and 0x7F.
bool is_control_character(char c);

/// `text` with every control character written as `\xnn` (two lower-case
/// hex digits), so that it shows as text and moves no cursor.
std::string escaped_control_characters(std::string_view text);

/// `text` as it may reach the terminal: control characters escaped as
/// `escaped_control_characters` does, but for line feed, carriage return
/// (the printer breaks the line there) and tab.
std::string terminal_safe(std::string_view text);

/// `text` as a report prints it: its first REPORTED_TEXT_LIMIT bytes made
/// `terminal_safe`, then, when it is longer, "[... N more bytes]", N
/// counting the bytes cut.
std::string reported_text(std::string_view text);

} // namespace zolvan::console
