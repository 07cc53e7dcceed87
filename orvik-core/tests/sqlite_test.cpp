/*
 * Checks the SQLite wrapper: Database::open, Statement prepare, bind, step and column_text, exec,
 * and Transaction, each against a fresh file in a temporary directory. Every failure, whatever
 * SQLite's own code, must come back as the storage error. A transaction must roll back both when
 * dropped uncommitted and when its commit fails, leaving the connection free to begin another.
 */
#include "orvik/sqlite.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::rows;
using testing::TempDir;

class SqliteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Database::open((dir.path() / "t.sqlite3").string());
        ASSERT_TRUE(opened);
        db = std::move(*opened);
        // v has no declared type, so text, NULL, blob and integer values can all be stored in it.
        ASSERT_TRUE(exec(db, "CREATE TABLE t (id TEXT PRIMARY KEY, v);"));
    }

    // Prepares, binds both parameters as text and runs; ORVIK_TRY returns the first failing step's
    // status, so a failed bind never reaches run.
    Status insert(std::string_view id, std::string_view value) {
        ORVIK_TRY_ASSIGN(auto statement,
                         Statement::prepare(db, "INSERT INTO t(id,v) VALUES(?1,?2)"));
        ORVIK_TRY(statement.bind_text(1, id));
        ORVIK_TRY(statement.bind_text(2, value));
        return statement.run();
    }

    TempDir dir;
    Database db;
};

TEST(DatabaseOpen, FailsWithStorageWhereNoFileCanBeMade) {
    TempDir dir;
    // Neither path can become a file: one has a missing parent directory, the other a NUL byte
    // inside it, kept by building that piece with an explicit length of 2.
    for (const std::string& path : {(dir.path() / "missing" / "t.sqlite3").string(),
                                    (dir.path() / "a").string() + std::string("\0b", 2)}) {
        const auto opened = Database::open(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().error_code, "storage");
    }
}

TEST_F(SqliteTest, ReadsTextColumnsAndTreatsOtherKindsAsNone) {
    ASSERT_TRUE(insert("a", "hej – värld"));
    ASSERT_TRUE(exec(db,
                     "INSERT INTO t VALUES('n', NULL); INSERT INTO t VALUES('b', x'00ff');"
                     "INSERT INTO t VALUES('i', 42);"));
    auto statement = Statement::prepare(db, "SELECT v FROM t ORDER BY rowid");
    ASSERT_TRUE(statement);
    std::vector<std::optional<std::string>> seen;
    // step yields an error, or true for a row and false once the rows are done.
    while (true) {
        auto row = statement->step();
        ASSERT_TRUE(row);
        if (!*row) break;
        const auto text = statement->column_text(0);
        seen.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
    }
    // Only the text value reads back, with its non-ASCII bytes intact; NULL, the blob and the
    // integer all read as no text.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"hej – värld", std::nullopt,
                                                             std::nullopt, std::nullopt}));
}

TEST_F(SqliteTest, EveryFailingCallIsStorage) {
    EXPECT_EQ(Statement::prepare(db, "SELEKT 1").error().error_code, "storage");
    // An empty string prepares no statement, which must also count as a failure.
    EXPECT_EQ(Statement::prepare(db, "").error().error_code, "storage");
    EXPECT_EQ(exec(db, "INSERT INTO nowhere VALUES(1)").error().error_code, "storage");
    ASSERT_TRUE(insert("a", "1"));
    // A constraint failure comes back as an extended code; it must still count as a failure.
    EXPECT_EQ(insert("a", "2").error().error_code, "storage");
    auto statement = Statement::prepare(db, "SELECT ?1");
    ASSERT_TRUE(statement);
    // Index 2 is out of range for a statement with one parameter.
    EXPECT_EQ(statement->bind_text(2, "x").error().error_code, "storage");
}

TEST_F(SqliteTest, AbandonedTransactionLeavesNothingAndCommittedOneStays) {
    {
        // Leaving this scope without commit must roll the insert back.
        auto transaction = Transaction::begin(db);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(insert("gone", "1"));
    }
    {
        auto transaction = Transaction::begin(db);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(insert("kept", "1"));
        ASSERT_TRUE(transaction->commit());
    }
    EXPECT_EQ(rows(db, "SELECT id FROM t"), (std::vector<std::vector<std::string>>{{"kept"}}));
    // After an abandoned transaction the connection is usable for the next one.
    EXPECT_TRUE(Transaction::begin(db));
}

TEST_F(SqliteTest, FailingCommitRollsBack) {
    // A deferred foreign key is checked only at COMMIT, which then fails.
    ASSERT_TRUE(exec(db,
                     "PRAGMA foreign_keys=ON; CREATE TABLE p (id TEXT PRIMARY KEY);"
                     "CREATE TABLE c (p TEXT REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(exec(db, "INSERT INTO c VALUES('nobody')"));
    // This insert shares the open transaction, so the failed commit must undo it along with the
    // bad child row.
    ASSERT_TRUE(insert("x", "1"));
    const auto committed = transaction->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().error_code, "storage");
    EXPECT_TRUE(rows(db, "SELECT * FROM c").empty());
    EXPECT_TRUE(rows(db, "SELECT * FROM t").empty());
    EXPECT_TRUE(Transaction::begin(db));  // no transaction was left open
}

}  // namespace
}  // namespace orvik
