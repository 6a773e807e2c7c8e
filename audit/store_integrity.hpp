#pragma once

#include "store/database.hpp"

namespace zolvan::fetcher {

/// SQLite's quick check of the store, run once before an audit: a damaged
/// file reads as rows that are not there (or as a symbol twice), so the audit
/// of it would judge nothing true. Throws "Database integrity check failed"
/// with SQLite's first findings, or SQLite's message when the check itself
/// fails, at the audit's location; a sound file logs nothing.
void check_store_integrity(Database &db);

} // namespace zolvan::fetcher
