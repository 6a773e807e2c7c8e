#include "fetch/fetch_progress.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zolvan::fetcher {

void fetch_progress::api_begins(std::string_view api, std::size_t symbols, steady_time now) {
  const std::lock_guard lock(mtx_);
  fetch_counts next;
  next.api = api;
  next.symbol_count = symbols;
  next.pages = counts_.pages;
  next.rows = counts_.rows;
  next.began = counts_.api.empty() ? now : counts_.began;
  next.last_page = counts_.last_page;
  next.earlier_symbols = counts_.earlier_symbols + counts_.symbol_count;
  counts_ = std::move(next);
  current_window_ = {};
  selected_.reset();
}

void fetch_progress::symbol_begins(const std::string &symbol,
                                   const std::optional<fetch_window> &window) {
  const std::lock_guard lock(mtx_);
  if (selected_) {
    // The pages of every symbol are no measure of one symbol's pages.
    counts_.symbol_count = *selected_;
    counts_.symbol_number = 0;
    selected_.reset();
  } else if (counts_.symbol_number > 0) {
    counts_.finished_pages += counts_.symbol_pages;
    counts_.finished_windows += counts_.window;
  }
  ++counts_.symbol_number;
  counts_.symbol = symbol;
  current_window_ = window.value_or(fetch_window{});
  // A window that ends before it starts asks for nothing.
  counts_.window =
      std::max(current_window_.end - current_window_.start, std::chrono::nanoseconds::zero());
  counts_.paged = {};
  counts_.symbol_pages = 0;
}

void fetch_progress::every_symbol_begins(std::size_t symbols, const fetch_window &window) {
  const std::lock_guard lock(mtx_);
  selected_ = counts_.symbol_count;
  counts_.symbol_number = 1;
  counts_.symbol_count = 1;
  counts_.symbol = fmt::format("({} symbols in pages of every symbol)", symbols);
  current_window_ = window;
  counts_.window = std::max(window.end - window.start, std::chrono::nanoseconds::zero());
  counts_.paged = {};
  counts_.symbol_pages = 0;
}

void fetch_progress::page_stored(std::size_t rows, std::chrono::nanoseconds paged,
                                 steady_time now) {
  const std::lock_guard lock(mtx_);
  counts_.last_page = now;
  ++counts_.pages;
  counts_.rows += rows;
  ++counts_.symbol_pages;
  // A page rounded past the window's end reaches no further than the window.
  counts_.paged = std::clamp(paged, std::chrono::nanoseconds::zero(), counts_.window);
}

void fetch_progress::fetch_ended() {
  const std::lock_guard lock(mtx_);
  counts_.ended = true;
}

fetch_counts fetch_progress::counts() const {
  const std::lock_guard lock(mtx_);
  return counts_;
}

} // namespace zolvan::fetcher
