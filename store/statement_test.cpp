#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commons/exception.hpp"
#include "store/database.hpp"
#include "store/statement.hpp"
#include "support/process.hpp"
#include "support/raised.hpp"
#include "support/sqlite_file.hpp"

namespace {
namespace TEST_FILE_ID {

using zolvan::fetcher::Database;
using zolvan::fetcher::statement;
using zolvan::testing::failure_of;
using zolvan::testing::failure_text;
using zolvan::testing::sqlite_file;
using zolvan::testing::temp_dir;

constexpr const char *PREPARED_AT = "zolvan::fetcher::statement_test::prepare()";
constexpr const char *USED_AT = "zolvan::fetcher::Database::insert_funding()";

constexpr const char *INSERT =
    "INSERT INTO fundings (exchange, symbol, ts, rate) VALUES (:exchange, :symbol, :ts, :rate);";

class StatementTest : public ::testing::Test {
protected:
  temp_dir dir;
  std::filesystem::path db_path = dir.path() / "fundings.db";
  Database db{db_path};
};

// A misspelt name would bind nothing, and the statement would quietly use
// NULL in its place: every kind of bind refuses it, naming it, at the
// location of the use that bound it.
TEST_F(StatementTest, ANameTheStatementLacksFailsTheBindNamingIt) {
  const std::string text = "BTCUSDT";
  const struct {
    const char *kind;
    std::function<void(statement &)> bind;
    const char *message;
  } cases[] = {
      {"int", [](statement &s) { s.bind(":exchang", 1); },
       "no parameter :exchang in the statement"},
      {"int64", [](statement &s) { s.bind(":t", std::int64_t{1}); },
       "no parameter :t in the statement"},
      {"double", [](statement &s) { s.bind(":rates", 0.1); },
       "no parameter :rates in the statement"},
      {"text", [&](statement &s) { s.bind(":symbl", text); },
       "no parameter :symbl in the statement"},
      // Names keep their prefix: "symbol" alone is not ":symbol".
      {"unprefixed", [&](statement &s) { s.bind("symbol", text); },
       "no parameter symbol in the statement"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    statement insert(db, INSERT, PREPARED_AT);
    // Before any reset, a failure is where the statement was prepared.
    EXPECT_EQ(failure_of([&] { c.bind(insert); }), (failure_text{c.message, "", {PREPARED_AT}}));
    insert.reset(USED_AT);
    EXPECT_EQ(failure_of([&] { c.bind(insert); }), (failure_text{c.message, "", {USED_AT}}));
  }
}

// What SQLite refuses of a bind goes through the store's check with its own
// message: here a bind while the statement is still on its row.
TEST_F(StatementTest, ABindSQLiteRefusesFailsWithItsMessage) {
  statement query(db, "SELECT :value;", PREPARED_AT);
  query.reset(USED_AT);
  query.bind(":value", 1);
  ASSERT_TRUE(query.step());
  EXPECT_EQ(failure_of([&] { query.bind(":value", 2); }),
            (failure_text{"bad parameter or other API misuse", "", {USED_AT}}));

  query.reset(USED_AT);
  query.bind(":value", 2);
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int(0), 2);
  EXPECT_FALSE(query.step());
}

// After a failed step, SQLite's reset answers that step's error again: the
// next use must not fail for it.
TEST_F(StatementTest, AFailedStepDoesNotFailTheNextUse) {
  const std::string symbol = "BTCUSDT";
  statement insert(db, INSERT, PREPARED_AT);
  insert.reset(USED_AT);
  insert.bind(":exchange", 1);
  insert.bind(":symbol", symbol);
  insert.bind(":ts", std::int64_t{1704096000000});
  // ":rate" left unbound is NULL, which the table refuses.
  EXPECT_EQ(failure_of([&] { insert.execute(); }),
            (failure_text{"NOT NULL constraint failed: fundings.rate", "", {USED_AT}}));

  insert.reset(USED_AT);
  insert.bind(":rate", 0.5);
  insert.execute();
  EXPECT_EQ(sqlite_file(db_path).column("SELECT symbol || ' ' || ts || ' ' || rate FROM fundings"),
            std::vector<std::string>{"BTCUSDT 1704096000000 0.5"});
}

// A write that met another connection's lock is ended at once: left busy,
// it would count as a statement in progress, and the commit of the next
// transaction, written by another statement, would fail for it.
TEST_F(StatementTest, AWriteThatMetALockLeavesNoStatementInProgress) {
  const std::string symbol = "BTCUSDT";
  statement insert(db, INSERT, PREPARED_AT);
  insert.reset(USED_AT);
  insert.bind(":exchange", 1);
  insert.bind(":symbol", symbol);
  insert.bind(":ts", std::int64_t{1704096000000});
  insert.bind(":rate", 0.5);
  {
    sqlite_file other(db_path);
    other.execute("BEGIN IMMEDIATE");
    EXPECT_EQ(failure_of([&] { insert.execute(); }),
              (failure_text{"database is locked", "", {USED_AT}}));
    other.execute("ROLLBACK");
  }
  db.begin_transaction();
  statement(db, "INSERT INTO fundings VALUES (2, 'ETHUSDT', 1, 0.1);", PREPARED_AT).execute();
  db.commit();
  EXPECT_EQ(sqlite_file(db_path).column("SELECT symbol FROM fundings"),
            std::vector<std::string>{"ETHUSDT"});
}

} // namespace TEST_FILE_ID
} // namespace
