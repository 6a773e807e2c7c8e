// End to end: export targets the run must not write. The database itself (or
// its journal) is refused with the store intact. In a directory that other
// accounts may write to (a sticky 1777 one, as /tmp), what another account
// planted at the path is never written: its link and its FIFO or device are
// refused, leaving them as they were; its regular file is replaced by a file
// of the user's own, the planted one untouched. Planting takes root (chown).

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

const std::string EXPORT = "zolvan::fetcher::Database::export_fundings()";
const std::string MAIN = "zolvan::fetcher::main()";
const std::string PREVIOUS = "exchange;symbol;funding_time_utc;funding_rate;\n";
// The account that plants files: nobody.
constexpr uid_t STRANGER = 65534;
const std::string BY_STRANGER = " owned by uid 65534 in a directory others may write to";

fs::path store_of_three_rows(const fs::path &folder) {
  const auto db = folder / "fundings.db";
  sqlite_file file(db);
  file.create_fundings_table();
  for (int row = 0; row < 3; ++row)
    file.insert_funding(1, "BTCUSDT", latest_funding_boundary() - row * FUNDING_INTERVAL_MS,
                        0.0001);
  return db;
}

process_result export_to(const fs::path &db, const fs::path &file) {
  return run_dozozur({"--export", "fundings", "--exchanges", "binance", "--symbols", "btc", "--db",
                      db.string(), "--file", file.string()});
}

struct stat status_of(const fs::path &path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

/// A temporary folder with the store.
class StoreFolder : public ::testing::Test {
protected:
  const temp_dir work;
  const fs::path db = store_of_three_rows(work.path());
};

/// Beside the store, a sticky directory anyone may write to.
class SharedDirectory : public StoreFolder {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another account's files takes root";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    write_file(victim, PREVIOUS);
  }

  const fs::path shared = work.path() / "shared";
  const fs::path target = shared / "fundings.csv";
  // Outside the shared directory: what a planted link would have replaced.
  const fs::path victim = work.path() / "victim";
};

struct database_case {
  const char *name;
  std::string suffix; // of the database's path
  bool through_link;  // the target is a link to it
};

void PrintTo(const database_case &c, std::ostream *out) {
  *out << c.name;
}

class ExportOntoTheDatabase : public StoreFolder,
                              public ::testing::WithParamInterface<database_case> {};

TEST_P(ExportOntoTheDatabase, IsRefusedWithTheStoreIntact) {
  const auto &c = GetParam();
  const auto before = stored_fundings(db);
  auto file = fs::path(db.string() + c.suffix);
  if (c.through_link) {
    fs::create_symlink(file, work.path() / "link.csv");
    file = work.path() / "link.csv";
  }

  const auto run = export_to(db, file);

  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(reports_in(run.out),
            (std::vector<exception_report>{
                {"Export file is the database: " + file.string(), db.string(), {EXPORT, MAIN}}}));
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db), before);
}

INSTANTIATE_TEST_SUITE_P(Fault, ExportOntoTheDatabase,
                         ::testing::Values(database_case{"Database", "", false},
                                           database_case{"Wal", "-wal", false},
                                           database_case{"LinkToIt", "", true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct planted_case {
  const char *name;
  // Whether it could be planted here.
  std::function<bool(const fs::path &target, const fs::path &victim)> plant;
  std::string reason;
};

void PrintTo(const planted_case &c, std::ostream *out) {
  *out << c.name;
}

class PlantedTarget : public SharedDirectory, public ::testing::WithParamInterface<planted_case> {};

TEST_P(PlantedTarget, IsRefusedAndLeftAsItWas) {
  const auto &c = GetParam();
  if (!c.plant(target, victim)) GTEST_SKIP() << "cannot make one here: " << std::strerror(errno);
  ASSERT_EQ(::lchown(target.c_str(), STRANGER, STRANGER), 0);
  const struct stat planted = status_of(target);

  const auto run = export_to(db, target);

  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(
      reports_in(run.out),
      (std::vector<exception_report>{
          {"Export file is not safe to write: " + target.string(), c.reason, {EXPORT, MAIN}}}));
  const struct stat after = status_of(target);
  EXPECT_EQ(after.st_ino, planted.st_ino);
  EXPECT_EQ(after.st_mode, planted.st_mode);
  EXPECT_EQ(read_file(victim), PREVIOUS);
  // Nothing left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fault, PlantedTarget,
    ::testing::Values(planted_case{"Link",
                                   [](const fs::path &target, const fs::path &victim) {
                                     fs::create_symlink(victim, target);
                                     return true;
                                   },
                                   "a symbolic link" + BY_STRANGER},
                      // Opening it for writing would block the run until someone reads.
                      planted_case{"Fifo",
                                   [](const fs::path &target, const fs::path &) {
                                     return ::mkfifo(target.c_str(), 0666) == 0;
                                   },
                                   "a FIFO" + BY_STRANGER},
                      planted_case{"Device",
                                   [](const fs::path &target, const fs::path &) {
                                     return ::mknod(target.c_str(), S_IFCHR | 0666,
                                                    makedev(1, 3)) == 0;
                                   },
                                   "a character device" + BY_STRANGER}),
    [](const auto &info) { return std::string(info.param.name); });

// A planted regular file is replaced by one of the user's own under the
// umask, never written; the user's own file keeps its owner and its mode but
// for the set-ID bits, and the user's own link is followed.
TEST_F(SharedDirectory, ReplacesWhatThereIsByTheUsersOwnFile) {
  const auto exported = export_text(stored_fundings(db));
  const auto mask = ::umask(0);
  ::umask(mask);

  write_file(target, PREVIOUS);
  ASSERT_EQ(::chown(target.c_str(), STRANGER, STRANGER), 0);
  fs::permissions(target, fs::perms(04777));
  // The planted file as its planter keeps it, to append to it later.
  fs::create_hard_link(target, work.path() / "kept");
  ASSERT_EQ(export_to(db, target).status, 0);
  EXPECT_EQ(read_file(target), exported);
  EXPECT_EQ(status_of(target).st_uid, 0U);
  EXPECT_EQ(status_of(target).st_mode & 07777, 0666U & ~mask);
  EXPECT_EQ(read_file(work.path() / "kept"), PREVIOUS);
  EXPECT_EQ(status_of(work.path() / "kept").st_mode & 07777, 04777U);

  fs::permissions(target, fs::perms(06755));
  ASSERT_EQ(export_to(db, target).status, 0);
  EXPECT_EQ(read_file(target), exported);
  EXPECT_EQ(status_of(target).st_mode & 07777, 0755U);

  fs::remove(target);
  fs::create_symlink(victim, target);
  ASSERT_EQ(export_to(db, target).status, 0);
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(read_file(victim), exported);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
