#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "fetch/funding_row.hpp"
#include "fetch/stored_page.hpp"
#include "http/client.hpp"

namespace zolvan::fetcher {

/// Reads the rows of a page's answer, a venue's own reading, which a pager
/// is given.
using rows_reader = std::function<std::vector<funding_row>(const http::response &answer)>;

/// Asks a venue for one symbol's funding history in a window a page at a
/// time, in whichever direction the venue pages, and says when the window is
/// done and how long to wait after each request. The kinds a venue picks
/// from: `end_time_pager`, `older_than_pager`, `page_number_pager` (back from
/// the window's end) and `forward_pager` (on from its start).
class history_pager {
public:
  history_pager() = default;
  virtual ~history_pager() = default;
  history_pager(const history_pager &) = delete;
  history_pager &operator=(const history_pager &) = delete;
  history_pager(history_pager &&) = delete;
  history_pager &operator=(history_pager &&) = delete;

  /// Sends the next request: its page, rows in any order; empty once the
  /// history has no more.
  virtual std::vector<funding_row> next_page() = 0;
  /// How long to wait after the request just sent, which answered `rows`
  /// rows, to stay under the venue's rate limit.
  virtual std::chrono::milliseconds pause_after(std::size_t rows) const = 0;
  /// How long to wait after the request just sent when its page could not be
  /// read: the venue counted the request all the same.
  virtual std::chrono::milliseconds pause_after_failure() const = 0;
  /// Whether the window goes on past a page of which `page` tells what was
  /// stored; when it does, the next request asks for what follows it.
  virtual bool move_past(const stored_page &page) = 0;
  /// How much of the window the pages so far cover, the last being `page`.
  virtual std::chrono::nanoseconds paged(const stored_page &page) const = 0;

  /// Throws, at `where`, when `rows`, the page just read, bring rows past
  /// the time bound its request asked for, beyond the one row at the bound
  /// that comes back by design: the venue ignored the bound, and the window
  /// would end early. Never on a window's first page: nothing to compare it
  /// with.
  void check_bound_kept(const std::vector<funding_row> &rows, const char *where) const;

  /// The answer to the request sent last, which tells whose a failure of its
  /// page is: the venue's or the symbol's.
  const http::response &last_answer() const { return last_answer_; }

protected:
  /// The time bound of a request, in milliseconds: the rows it asks for are
  /// not newer than it (`forward` false) or not older (true).
  struct time_bound {
    std::int64_t milliseconds;
    bool forward;
  };

  /// Keeps the answer to the request just sent, for reading and judging.
  const http::response &keep(http::response answer) {
    last_answer_ = std::move(answer);
    ++requests_;
    return last_answer_;
  }

private:
  /// The time bound of the request sent last; nothing for a venue whose
  /// requests name no time.
  virtual std::optional<time_bound> bound_asked() const = 0;

  http::response last_answer_;
  std::size_t requests_ = 0;
};

} // namespace zolvan::fetcher
