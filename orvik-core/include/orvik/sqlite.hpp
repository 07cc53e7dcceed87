#pragma once
// A thin RAII layer over the SQLite C API. Every return code goes through one check that
// turns a failure into the AppError "storage"; the SQLite message is dropped, never shown or
// logged. Not thread-safe: connections are opened without SQLite's mutex because the shell's
// one lock serialises every use of a store.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvik/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvik {

class Database {
public:
    // Opens read-write, creating the file, URI names accepted, no SQLite mutex, extended
    // result codes, busy time-out 5000 ms. "storage" on any failure.
    static Result<Database> open(const std::string& path);

    Database() = default;
    sqlite3* handle() const { return db_.get(); }
    explicit operator bool() const { return db_ != nullptr; }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

// Runs a batch of statements with no parameters and no rows. "storage" on failure.
Status exec(Database& db, std::string_view sql);

// One prepared statement, released when it goes out of scope; prepared each time it is run.
class Statement {
public:
    static Result<Statement> prepare(Database& db, std::string_view sql);

    // Parameters are numbered from 1, as ?1, ?2 ... in the statement text.
    Status bind_text(int index, std::string_view text);
    Status bind_double(int index, double value);
    Status bind_int64(int index, long long value);

    // true when a row is ready, false when the statement is done; "storage" on failure.
    Result<bool> step();
    // Runs a statement that returns no rows to its end.
    Status run();

    // Column reads of the current row. A column that is not text (NULL, a blob) is none.
    std::optional<std::string_view> column_text(int index) const;
    // An INTEGER or REAL column as a float; none for any other type.
    std::optional<double> column_number(int index) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// "BEGIN DEFERRED" ... "COMMIT"; a transaction left uncommitted is rolled back when it goes out
// of scope, so the first failing step can simply return its error. A failing "COMMIT" is
// followed by "ROLLBACK" and gives "storage".
class Transaction {
public:
    static Result<Transaction> begin(Database& db);
    Status commit();

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

private:
    explicit Transaction(Database& db) : db_(&db) {}
    Database* db_ = nullptr;
};

}  // namespace orvik
