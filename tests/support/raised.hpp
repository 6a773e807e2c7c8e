#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commons/exception.hpp"

namespace zolvan::testing {

/// The zolvan::exception that `action` raises, if any.
template <class Action> std::optional<zolvan::exception> raised_by(Action action) {
  try {
    action();
  } catch (const zolvan::exception &e) {
    return e;
  }
  return std::nullopt;
}

/// What a report of a zolvan::exception shows.
struct failure_text {
  std::string message;
  std::string original_message;
  std::vector<std::string> trace;

  bool operator==(const failure_text &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const failure_text &failure) {
  out << "message: " << failure.message << "\noriginal: " << failure.original_message << "\ntrace:";
  for (const auto &entry : failure.trace)
    out << ' ' << entry;
  return out;
}

/// The text of the failure that `action` raises, if any.
template <class Action> std::optional<failure_text> failure_of(Action action) {
  const auto raised = raised_by(action);
  if (!raised) return std::nullopt;
  return failure_text{raised->what(), raised->original_message, raised->trace};
}

/// The failure of a venue's answer that is not a good one: `message`, the
/// body as original message, at `where`; an empty body has neither (the
/// fetch adds its location, as Binance's does).
inline failure_text answer_failure(const std::string &message, const std::string &body,
                                   const char *where) {
  if (body.empty()) return {message, "", {}};
  return {message, body, {where}};
}

} // namespace zolvan::testing
