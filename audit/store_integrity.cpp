#include "audit/store_integrity.hpp"

#include <string>

#include "audit/exchange_audit.hpp"
#include "commons/exception.hpp"

namespace zolvan::fetcher {

namespace {

/// Of SQLite's findings, as many as a report shows.
constexpr int MAX_LINES = 10;

} // namespace

void check_store_integrity(Database &db) {
  const auto findings = db.quick_check(AUDIT_LOCATION);
  if (findings.size() == 1 && findings.front() == "ok") return;
  // One row may hold several lines (one per damaged page).
  std::string original;
  for (const auto &finding : findings) {
    if (!original.empty()) original += '\n';
    original += finding;
  }
  std::size_t position = 0;
  for (int lines = 1; (position = original.find('\n', position)) != std::string::npos; ++lines) {
    if (lines == MAX_LINES) {
      original.resize(position);
      break;
    }
    ++position;
  }
  throw zolvan::exception("Database integrity check failed", original, AUDIT_LOCATION);
}

} // namespace zolvan::fetcher
