#include "store/transaction.hpp"

#include "store/database.hpp"

namespace zolvan::fetcher {

transaction::transaction(Database &db) : db_(db), use_(db.exclusive_use()) {
  db_.begin_transaction();
}

transaction::~transaction() {
  if (!open_) return;
  try {
    db_.rollback();
  } catch (...) { // NOLINT(bugprone-empty-catch): the failure unwinding here is the one to report
  }
}

void transaction::commit() {
  // A refused commit rolls itself back: nothing is left to end here.
  open_ = false;
  db_.commit();
  use_.unlock();
}

void transaction::rollback() {
  open_ = false;
  db_.rollback();
  use_.unlock();
}

} // namespace zolvan::fetcher
