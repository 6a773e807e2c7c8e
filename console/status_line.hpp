#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zolvan::console {

/// A line of progress on standard error for as long as the owner lives, when
/// standard error is a terminal; nothing at all otherwise (cron, systemd, a
/// pipe). A thread of its own redraws it in place a few times a second, so
/// that the clock on it moves while a page is awaited. It is kept within the
/// terminal's width, so that a carriage return still reaches its start;
/// erased before anything is written to standard output, wherever that goes
/// (see `stdout_lock`), and when the owner goes. Standard output may reach the
/// same terminal through another process (`| tee`), so the line is drawn
/// again only once that output has had time to arrive: not while a pipe on
/// standard output holds unread bytes, nor within a moment of the last
/// output. It never writes to standard output.
class status_line {
public:
  /// The line's text at a time; an empty text draws nothing.
  using text_at = std::function<std::string(std::chrono::steady_clock::time_point)>;

  explicit status_line(text_at text);
  ~status_line();
  status_line(const status_line &) = delete;
  status_line &operator=(const status_line &) = delete;

private:
  void draw() const;

  text_at text_;
  std::mutex idle_; // the painter's, while it waits for its next turn
  std::condition_variable_any wake_;
  std::jthread painter_; // last: it stops before the members it uses go
};

/// Erases the progress line, if one is drawn. The caller holds `stdout_mtx`.
void erase_status_line();

/// Notes that standard output was just written: the progress line waits
/// before it is drawn again. The caller holds `stdout_mtx`.
void status_line_output_written();

/// `text` made to fit on one terminal line `columns` wide: control bytes
/// become '?', and the text is cut at the start of a UTF-8 character so that
/// the last column stays free (a character there leaves some terminals'
/// cursor on the next line). A byte counts as a column: no character takes
/// more columns than it has bytes, so the cut text never wraps.
std::string fit_to_columns(std::string_view text, std::size_t columns);

} // namespace zolvan::console
