#include "console/console.hpp"

#include <unistd.h>

#include <iostream>
#include <string_view>

#include "console/held_output.hpp"
#include "console/status_line.hpp"
#include "console/terminal_text.hpp"
#include "console/timestamp.hpp"

namespace zolvan::console {

std::mutex stdout_mtx;

namespace {

// Set before the run's first output, read by the main thread only.
bool styles_on = true;
// Set before the run's first output, then only read.
bool log_on_standard_error = false;

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t visible_length(std::string_view word) {
  while (!word.empty() && is_c_space(word.back()))
    word.remove_suffix(1);
  return word.size();
}

} // namespace

stdout_lock::stdout_lock() : lock_(stdout_mtx), held_(log_output_held()) {
  // Held output reaches the terminal later, with the lock of its release.
  if (!held_) erase_status_line();
}

stdout_lock::~stdout_lock() {
  if (!held_) status_line_output_written();
}

bool plain_output_requested(const char *no_color) {
  return no_color != nullptr && *no_color != '\0';
}

void log_to_standard_error() {
  log_on_standard_error = true;
  // Every line ends with a flush; a write per word is not needed.
  std::cerr.unsetf(std::ios::unitbuf);
}

std::ostream &run_log_stream() {
  return log_on_standard_error ? std::cerr : std::cout;
}

std::ostream &log_stream() {
  std::ostream *held = held_log_stream();
  return held != nullptr ? *held : run_log_stream();
}

int log_descriptor() {
  return log_on_standard_error ? STDERR_FILENO : STDOUT_FILENO;
}

void write_styles(bool on) {
  styles_on = on;
}

void line_feed() {
  log_stream() << '\n' << std::flush;
}

void style(const styles_t &codes) {
  if (!styles_on) return;
  std::string sequence = "\x1b[";
  if (codes.empty()) {
    sequence += '0';
  } else {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (i != 0) sequence += ';';
      sequence += codes[i];
    }
  }
  sequence += 'm';
  log_stream() << sequence;
}

void bounded_print(const std::string &text, std::uint8_t indent, std::uint8_t width,
                   const styles_t &styles, bool skip_first_indent, bool wrap) {
  const std::string margin(indent, ' ');
  std::string_view working(text);
  if (!wrap) working = working.substr(0, width);

  if (!skip_first_indent) log_stream() << margin;
  style(styles);

  while (!working.empty()) {
    const auto carriage_return = working.find('\r');
    std::string_view segment = working.substr(0, carriage_return);
    working = carriage_return == std::string_view::npos ? std::string_view{}
                                                        : working.substr(carriage_return + 1);

    std::size_t column = 0;
    while (!segment.empty()) {
      const auto space = segment.find(' ');
      const auto word = space == std::string_view::npos ? segment : segment.substr(0, space + 1);
      segment.remove_prefix(word.size());
      if (column + visible_length(word) > width) {
        line_feed();
        log_stream() << margin;
        column = 0;
      }
      log_stream() << word;
      column += word.size();
    }

    if (working.empty()) break;
    style({});
    line_feed();
    log_stream() << margin;
    style(styles);
  }
  style({});
}

void println(const std::string &text, std::uint8_t indent) {
  bounded_print(text, indent, WIDTH, {}, false, true);
  line_feed();
}

void log(const std::string &text) {
  const stdout_lock lock;
  bounded_print(local_timestamp(), 0, WIDTH, {}, false, true);
  // Symbols and paths come from outside; none may drive the terminal.
  bounded_print(terminal_safe(text), 1, WIDTH, {FG_BRIGHT_WHITE}, false, true);
  line_feed();
}

} // namespace zolvan::console
