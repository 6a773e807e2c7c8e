#include "audit/store_integrity.hpp"

#include <string>

#include "audit/exchange_audit.hpp"
#include "commons/exception.hpp"

namespace zolvan::fetcher {

void check_store_integrity(Database &db) {
  const auto findings = db.quick_check(AUDIT_LOCATION);
  if (findings.size() == 1 && findings.front() == "ok") return;
  std::string original;
  for (const auto &finding : findings) {
    if (!original.empty()) original += '\n';
    original += finding;
  }
  throw zolvan::exception("Database integrity check failed", original, AUDIT_LOCATION);
}

} // namespace zolvan::fetcher
