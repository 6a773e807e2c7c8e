#include "console/status_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stop_token>

#include "console/console.hpp"

namespace zolvan::console {

namespace {

using namespace std::chrono_literals;

constexpr auto REDRAW_INTERVAL = 250ms;
// How long output written to standard output may take to reach the terminal
// through another process, such as tee, before the line is drawn again.
constexpr auto QUIET_AFTER_OUTPUT = 200ms;
// Where the terminal does not tell its width (a pseudo-terminal nobody sized).
constexpr std::size_t FALLBACK_COLUMNS = 80;
// The start of the line, then away with everything on it from there.
constexpr std::string_view CARRIAGE_RETURN = "\r";
constexpr std::string_view ERASE_TO_LINE_END = "\x1b[K";

/// What the terminal shows of the progress line; guarded by `stdout_mtx`.
struct shown_line {
  bool active = false; // a status line is owned
  bool drawn = false;
  std::string text;
  std::chrono::steady_clock::time_point last_output{};
};
shown_line shown;

/// Bytes of the log that a reader has not taken yet: a pipe to tee that still
/// holds a log line. Zero for a file or a terminal.
int unread_output() {
  int unread = 0;
  if (ioctl(log_descriptor(), FIONREAD, &unread) != 0) return 0;
  return unread;
}

/// Writes all of `bytes` to standard error; a failed write is ignored, as
/// console output's are.
void write_to_terminal(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void erase_shown() {
  if (!shown.drawn) return;
  write_to_terminal(std::string(CARRIAGE_RETURN).append(ERASE_TO_LINE_END));
  shown.drawn = false;
}

std::size_t terminal_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return FALLBACK_COLUMNS;
  return size.ws_col;
}

bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20U || byte == 0x7FU;
}

} // namespace

status_line::status_line(text_at text) : text_(std::move(text)) {
  if (isatty(STDERR_FILENO) == 0) return;
  {
    const std::lock_guard lock(stdout_mtx);
    shown.active = true;
  }
  painter_ = std::jthread([this](const std::stop_token &stop) {
    std::unique_lock lock(idle_);
    // A progress line that cannot be made is not worth ending the run for.
    try {
      while (!stop.stop_requested()) {
        draw();
        // Woken at once by the owner's stop.
        wake_.wait_for(lock, stop, REDRAW_INTERVAL, [] { return false; });
      }
    } catch (const std::exception &) {
    }
  });
}

status_line::~status_line() {
  if (!painter_.joinable()) return;
  painter_.request_stop();
  painter_.join();
  const std::lock_guard lock(stdout_mtx);
  erase_shown();
  shown.active = false;
}

void status_line::draw() const {
  const auto text = fit_to_columns(text_(std::chrono::steady_clock::now()), terminal_columns());
  const std::lock_guard lock(stdout_mtx);
  if (text.empty()) {
    erase_shown();
    return;
  }
  if (shown.drawn && text == shown.text) return;
  if (!shown.drawn && (std::chrono::steady_clock::now() - shown.last_output < QUIET_AFTER_OUTPUT ||
                       unread_output() > 0))
    return;
  // Over the old text from its start, then away with what is left of it: no
  // blank moment, so the line does not flicker.
  write_to_terminal(std::string(CARRIAGE_RETURN).append(text).append(ERASE_TO_LINE_END));
  shown.drawn = true;
  shown.text = text;
}

void erase_status_line() {
  if (shown.active) erase_shown();
}

void status_line_output_written() {
  if (shown.active) shown.last_output = std::chrono::steady_clock::now();
}

std::string fit_to_columns(std::string_view text, std::size_t columns) {
  const std::size_t room = columns == 0 ? 0 : columns - 1;
  if (text.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && is_utf8_continuation(text[cut]))
      --cut;
    text = text.substr(0, cut);
  }
  std::string fitted(text);
  std::replace_if(fitted.begin(), fitted.end(), is_control, '?');
  return fitted;
}

} // namespace zolvan::console
