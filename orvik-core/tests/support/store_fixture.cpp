/*
 * Shared test store: a TestStore owns a TempDir and a Core opened by open_core on its "data"
 * subdirectory, with options that merge the caller's base options, a PinnedClock and a shared UUID
 * counter. Because the clock and the counter sit behind shared pointers, cores opened later with
 * open_again see the same time and continue the same numbering. start_over closes the Core, swaps
 * in a new directory and resets the counter, while the clock keeps its value. The remaining
 * helpers lay out rows, dump tables as text and abort the program on any store failure.
 */
#include "store_fixture.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "orvik/time.hpp"

namespace orvik::testing {

namespace {

// A fixed table order and per-table sort keys keep image output stable; each query yields three
// columns so rows print alike.
constexpr const char* kImageTables[] = {
    "SELECT 'settings', CAST(id AS TEXT), payload FROM settings ORDER BY id",
    "SELECT 'clients', id, payload FROM clients ORDER BY rowid",
    "SELECT 'entries', id, day || ' ' || start || ' ' || payload FROM entries ORDER BY id",
    "SELECT 'feedback', day, payload FROM feedback ORDER BY day",
    "SELECT 'review_time', day, CAST(seconds AS TEXT) FROM review_time ORDER BY day",
};

[[noreturn]] void die(std::string_view what, const AppError& error) {
    std::fprintf(stderr, "test store: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 error.message_en.c_str());
    std::abort();
}

// Returns the value of a successful Result; on failure die names the step and aborts.
template <class T>
T check(Result<T> result, std::string_view what) {
    if (!result) die(what, result.error());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-test-XXXXXX").string();
    // mkdtemp replaces the six X's with unique characters and creates the directory, so path_
    // holds its real name; without a directory nothing else can work, hence the abort.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken permissions away; give them back so the tree can go.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    // Both calls report through ec instead of throwing, so a failed cleanup never throws from the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

CoreOptions PinnedClock::options() const {
    CoreOptions options;
    // The lambda holds the shared_ptr rather than the value, so a later set() changes what an
    // already opened Core reads as now.
    options.clock = [now = now_] { return *now; };
    return options;
}

Instant at(std::string_view text) {
    // parse_instant yields nothing for text it cannot read; the test program then stops with that
    // text printed.
    const auto instant = parse_instant(text);
    if (!instant) {
        std::fprintf(stderr, "bad instant in a test: %.*s\n", static_cast<int>(text.size()),
                     text.data());
        std::abort();
    }
    return *instant;
}

CoreOptions activitywatch_at(int port) {
    CoreOptions options;
    options.activitywatch_port = port;
    return options;
}

TestStore::TestStore(std::string_view now, bool demo, CoreOptions base)
    : base_(std::move(base)), clock_(at(now)) {
    open(demo);
}

// The store closes before its directory goes.
TestStore::~TestStore() {
    core_.reset();
}

std::string TestStore::uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

CoreOptions TestStore::options() const {
    CoreOptions options = base_;
    options.clock = clock_.options().clock;
    // The counter is shared, not copied: the main Core and any Core from open_again draw from one
    // sequence, so they never hand out the same UUID; after open resets it, the first call returns
    // uuid(1).
    options.new_uuid = [n = uuids_] { return uuid(++*n); };
    return options;
}

void TestStore::open(bool demo) {
    // The old Core closes before directory_ is reassigned, because replacing the unique_ptr
    // deletes the old TempDir and removes its files.
    core_.reset();
    directory_ = std::make_unique<TempDir>();
    data_ = directory_->path() / "data";
    *uuids_ = 0;
    // The counter was reset just above, so a fresh store starts again at uuid(1).
    core_ = check(open_core(data_, demo, options()), "open_core");
}

void TestStore::start_over(bool demo) {
    open(demo);
}

Result<std::unique_ptr<Core>> TestStore::open_again() const {
    // Reopens with the demo flag of the current Core.
    return open_again(core_->demo);
}

Result<std::unique_ptr<Core>> TestStore::open_again(bool demo) const {
    // Returned unchecked so a test can assert on a failed reopen; the caller owns the new Core,
    // which opens the same data directory alongside the current one.
    return open_core(data_, demo, options());
}

void TestStore::put(const std::vector<Entry>& entries) {
    auto transaction = check(Transaction::begin(core_->db), "begin");
    for (const Entry& entry : entries) check(save_entry(core_->db, entry), "save_entry");
    check(transaction.commit(), "commit");
}

void TestStore::put(const std::vector<Client>& clients) {
    // Each client goes in through insert_client on its own, outside any transaction.
    for (const Client& client : clients) check(insert_client(core_->db, client), "insert client");
}

void TestStore::remember(std::vector<ExactRule> rules) {
    core_->settings.exactRules = std::move(rules);
    check(store_settings(*core_), "store_settings");
}

std::vector<Entry> TestStore::entries() {
    return check(load_entries(*core_), "load_entries");
}

std::vector<Client> TestStore::clients() {
    return check(load_clients(*core_), "load_clients");
}

Entry TestStore::entry(std::string_view id) {
    for (Entry& entry : entries()) {
        if (entry.id == id) return entry;
    }
    std::fprintf(stderr, "test store: no entry %.*s\n", static_cast<int>(id.size()), id.data());
    std::abort();
}

std::string TestStore::image() {
    std::string out;
    for (const char* sql : kImageTables) {
        auto statement = check(Statement::prepare(core_->db, sql), "prepare image");
        while (check(statement.step(), "step image")) {
            for (int column = 0; column < 3; ++column) {
                out += statement.column_text(column).value_or("<null>");
                out += '|';
            }
            out += '\n';
        }
    }
    return out;
}

void TestStore::exec_sql(std::string_view sql, const std::vector<std::string>& texts) {
    // Without texts the SQL goes to exec as it stands; with texts it is prepared as one statement
    // and texts[i] binds to parameter i+1, so {"a","b"} fills ?1 with "a" and ?2 with "b".
    if (texts.empty()) return check(exec(core_->db, sql), "exec");
    auto statement = check(Statement::prepare(core_->db, sql), "prepare");
    for (std::size_t i = 0; i < texts.size(); ++i)
        check(statement.bind_text(static_cast<int>(i) + 1, texts[i]), "bind");
    check(statement.run(), "run");
}

Entry pending_entry(std::string id, std::string day, std::string_view start, std::string_view end,
                    std::string app, std::string title) {
    Entry entry;
    entry.id = std::move(id);
    entry.day = std::move(day);
    entry.start = at(start);
    entry.end = at(end);
    entry.app = std::move(app);
    entry.title = std::move(title);
    entry.matchKind = "unknown";
    entry.activity = "work";
    entry.billable = true;
    entry.status = "pending";
    return entry;
}

Entry make_entry(std::string id, std::string day, std::string_view start, std::string_view end,
                 std::string status) {
    // Starts from the pending defaults with app "Code" and a fixed title, then turns billing off
    // and applies the given status.
    Entry entry =
        pending_entry(std::move(id), std::move(day), start, end, "Code", "orvik – store.cpp");
    entry.billable = false;
    entry.status = std::move(status);
    return entry;
}

Client make_client(std::string id, std::string name, std::vector<std::string> aliases,
                   bool archived) {
    return Client{std::move(id), std::move(name), "#b9b2d5", std::move(aliases), archived};
}

std::vector<std::vector<std::string>> rows(Database& db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // Passes the byte length, so sql need not end in a NUL; a statement that fails to prepare
    // aborts.
    if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK)
        std::abort();
    std::vector<std::vector<std::string>> result;
    // Stepping stops at the first result other than SQLITE_ROW.
    while (sqlite3_step(raw) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(raw); ++i) {
            // SQLite converts numbers to text here and returns a null pointer for SQL NULL, which
            // is kept as "<null>".
            const auto* text = sqlite3_column_text(raw, i);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        result.push_back(std::move(row));
    }
    // Finalizing releases the prepared statement.
    sqlite3_finalize(raw);
    return result;
}

}  // namespace orvik::testing
