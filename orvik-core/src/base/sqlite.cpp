#include "orvik/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace orvik {

namespace {

constexpr const char* kBeginSql = "BEGIN DEFERRED";
constexpr const char* kCommitSql = "COMMIT";
constexpr const char* kRollbackSql = "ROLLBACK";

constexpr int kBusyTimeoutMs = 5000;

// The one check every SQLite return code goes through. The connection runs with extended
// result codes, so the primary code is the low byte; only success codes pass. The store's
// own message is dropped on purpose: the user only ever sees "storage".
bool succeeded(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE;
}

Status check(int rc) {
    if (!succeeded(rc)) return fail(Err::storage);
    return {};
}

}  // namespace

void Database::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

Result<Database> Database::open(const std::string& path) {
    // SQLite takes a NUL-terminated name; a path with a NUL inside would name another file.
    if (path.find('\0') != std::string::npos) return fail(Err::storage);
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Database db;
    db.db_.reset(raw);  // closes a handle SQLite hands back even on failure
    if (rc != SQLITE_OK || raw == nullptr) return fail(Err::storage);
    ORVIK_TRY(check(sqlite3_extended_result_codes(raw, 1)));
    ORVIK_TRY(check(sqlite3_busy_timeout(raw, kBusyTimeoutMs)));
    return db;
}

Status exec(Database& db, std::string_view sql) {
    if (!db) return fail(Err::storage);
    const std::string text(sql);
    return check(sqlite3_exec(db.handle(), text.c_str(), nullptr, nullptr, nullptr));
}

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

Result<Statement> Statement::prepare(Database& db, std::string_view sql) {
    if (!db) return fail(Err::storage);
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement statement;
    statement.stmt_.reset(raw);
    ORVIK_TRY(check(rc));
    if (raw == nullptr) return fail(Err::storage);  // the text held no statement
    return statement;
}

Status Statement::bind_text(int index, std::string_view text) {
    return check(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8));
}

Status Statement::bind_double(int index, double value) {
    return check(sqlite3_bind_double(stmt_.get(), index, value));
}

Status Statement::bind_int64(int index, long long value) {
    return check(sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if ((rc & 0xff) == SQLITE_ROW) return true;
    if ((rc & 0xff) == SQLITE_DONE) return false;
    return fail(Err::storage);
}

Status Statement::run() {
    for (;;) {
        ORVIK_TRY_ASSIGN(const bool row, step());
        if (!row) return {};
    }
}

std::optional<std::string_view> Statement::column_text(int index) const {
    if (sqlite3_column_type(stmt_.get(), index) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
    if (text == nullptr) return std::nullopt;  // out of memory while converting
    return std::string_view(text,
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), index)));
}

std::optional<double> Statement::column_number(int index) const {
    const int type = sqlite3_column_type(stmt_.get(), index);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
    return sqlite3_column_double(stmt_.get(), index);
}

Result<Transaction> Transaction::begin(Database& db) {
    ORVIK_TRY(exec(db, kBeginSql));
    return Transaction(db);
}

Status Transaction::commit() {
    Database* db = std::exchange(db_, nullptr);
    if (db == nullptr) return fail(Err::storage);
    if (auto committed = exec(*db, kCommitSql); !committed) {
        (void)exec(*db, kRollbackSql);
        return committed;
    }
    return {};
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
    // Abandoned at the first failing step: nothing of it may reach the file.
    if (db_ != nullptr) (void)exec(*db_, kRollbackSql);
}

}  // namespace orvik
