#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "console/colors.hpp"

namespace zolvan::console {

using styles_t = std::vector<std::string>;

/// Bytes of text on a console line, the margin not counted.
inline constexpr std::uint8_t WIDTH = 96;

/// Held by `log` and the exception report for the whole of their output, so
/// that a line or a report is never interleaved with another.
extern std::mutex stdout_mtx;

/// Exclusive use of standard output for a line or a report: holds
/// `stdout_mtx` and, before its holder writes, erases the progress line from
/// the terminal, which is drawn again a while after (see status_line.hpp);
/// not for output that is being held (see held_output.hpp).
class stdout_lock {
public:
  stdout_lock();
  ~stdout_lock();
  stdout_lock(const stdout_lock &) = delete;
  stdout_lock &operator=(const stdout_lock &) = delete;

private:
  std::lock_guard<std::mutex> lock_;
  bool held_;
};

/// NO_COLOR's convention: the variable's value (null when it is unset) asks
/// for output without ANSI escapes when it is not empty, whatever it says.
bool plain_output_requested(const char *no_color);

/// Sends the log, the reports and every other line of the run to standard
/// error instead of standard output, which then carries the export alone. A
/// run decides it once, before its first output.
void log_to_standard_error();

/// Where the run's log goes: standard output unless told otherwise.
std::ostream &run_log_stream();

/// Where the calling thread's log goes: its share of held output while it
/// holds a turn (see held_output.hpp), else the run's log. Written to only
/// under `stdout_mtx`.
std::ostream &log_stream();

/// The descriptor of `log_stream`.
int log_descriptor();

/// Whether `style` writes its sequences (it does unless told otherwise). A
/// run decides it once, before its first output.
void write_styles(bool on);

/// Writes one SGR sequence (ESC[0m for an empty list), or nothing while
/// styles are off; does not flush.
void style(const styles_t &codes);

/// Prints `text` inside a margin of `indent` spaces, wrapping words at
/// `width` bytes; a carriage return forces a line break. Ends with the style
/// reset and no line feed.
void bounded_print(const std::string &text, std::uint8_t indent, std::uint8_t width,
                   const styles_t &styles, bool skip_first_indent, bool wrap);

/// Writes a line feed and flushes, so that every line is out as it ends.
void line_feed();

/// `bounded_print` at `WIDTH` without styles, then a line feed.
void println(const std::string &text, std::uint8_t indent);

/// One timestamped log line in bright white.
void log(const std::string &text);

} // namespace zolvan::console
