#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "commons/time_point.hpp"
#include "store/database.hpp"
#include "store/statement.hpp"

namespace zolvan::fetcher {

/// The stored funding times of one exchange in [from, till), read in the
/// primary key's order: each symbol's times together, oldest first, no sort.
/// A read of the store while it lives.
class stored_times {
public:
  struct row {
    std::string_view symbol; // valid until the next call
    std::int64_t ts_ms;
  };

  /// Failures, of this and of every `next`, throw at `where`.
  stored_times(Database &db, exchange exchange, const commons::time_point &from,
               const commons::time_point &till, const char *where);

  /// The next row; nothing after the last. A failed step throws: it must
  /// not pass for the end of the rows.
  std::optional<row> next();

private:
  statement select_;
};

} // namespace zolvan::fetcher
