#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/fetch_window.hpp"

namespace zolvan::fetcher {

using steady_time = std::chrono::steady_clock::time_point;

/// How far the run's fetch has come: what the progress line shows, and what
/// it estimates the time left from.
struct fetch_counts {
  std::string api{};             // exchange and API, "binance COIN-M"; empty before the first
  std::string symbol{};          // the symbol being fetched
  std::size_t symbol_number = 0; // its place in the API's selection, from 1; 0 before the first
  std::size_t symbol_count = 0;  // symbols in the API's selection
  std::uint64_t pages = 0;       // pages stored in the run
  std::uint64_t rows = 0;        // rows stored in the run
  steady_time began{};           // when the run's first API began
  steady_time last_page{};       // when its latest page was stored

  // Within the API, for the estimate:
  std::uint64_t finished_pages = 0;            // pages of the symbols before the current one
  std::chrono::nanoseconds finished_windows{}; // their windows, added up
  std::chrono::nanoseconds window{};           // the current symbol's window
  std::chrono::nanoseconds paged{};            // how far back into it its pages reached
  std::uint64_t symbol_pages = 0;              // the current symbol's pages

  // Of the venue, for a run over several:
  std::size_t earlier_symbols = 0; // symbols selected in the APIs before the current one
  bool ended = false;              // its fetch has ended

  bool operator==(const fetch_counts &) const = default;
};

/// The counts of a venue's fetch as it goes, safe to read from another thread.
class fetch_progress {
public:
  /// The fetch of one API begins, with `symbols` selected.
  void api_begins(std::string_view api, std::size_t symbols,
                  steady_time now = std::chrono::steady_clock::now());

  /// The next selected symbol begins, with its window; without one it is
  /// skipped.
  void symbol_begins(const std::string &symbol, const std::optional<fetch_window> &window);

  /// Pages of every symbol's fundings begin over `window`, for `symbols` of
  /// the API's selection at once: the line shows them as its one symbol until
  /// the next symbol begins, which counts from the selection's first again.
  void every_symbol_begins(std::size_t symbols, const fetch_window &window);

  /// A page of the current symbol stored `rows` rows, its pages so far
  /// covering `paged` of its window.
  void page_stored(std::size_t rows, std::chrono::nanoseconds paged,
                   steady_time now = std::chrono::steady_clock::now());

  /// The venue's fetch has ended, however.
  void fetch_ended();

  fetch_counts counts() const;

private:
  mutable std::mutex mtx_;
  fetch_counts counts_;
  fetch_window current_window_{};
  // The selection's size while pages of every symbol stand in for it.
  std::optional<std::size_t> selected_{};
};

} // namespace zolvan::fetcher
