/*
 * Opens a real Core in a temporary directory, with its clock fixed at one instant and its UUIDs
 * numbered from one, then lays rows straight into its database and reads them back. Every helper
 * goes through check, so a failing store call prints the step's name and aborts the test program
 * instead of handing back an error.
 */
#include "review_fixture.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_forms.hpp"
#include "orvik/open_core.hpp"

namespace orvik::testing {

namespace {

// Inserts one client row from its id and its encoded payload; put prepares it afresh for each
// client.
constexpr const char* kInsertClient = "INSERT INTO clients(id,payload) VALUES(?1,?2)";
// Five tables in a fixed order, each query sorted by its key and shaped to exactly three columns
// (entries fold day, start and payload into one), so image prints every row the same way and equal
// stores give equal text.
constexpr const char* kImageTables[] = {
    "SELECT 'settings', CAST(id AS TEXT), payload FROM settings ORDER BY id",
    "SELECT 'clients', id, payload FROM clients ORDER BY rowid",
    "SELECT 'entries', id, day || ' ' || start || ' ' || payload FROM entries ORDER BY id",
    "SELECT 'feedback', day, payload FROM feedback ORDER BY day",
    "SELECT 'review_time', day, CAST(seconds AS TEXT) FROM review_time ORDER BY day",
};

// Writes the failing step's name and the error's English message to stderr, then aborts, so a
// broken fixture stops the run at once.
[[noreturn]] void die(std::string_view what, const AppError& error) {
    std::fprintf(stderr, "review fixture: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 error.message_en.c_str());
    std::abort();
}

// Unwraps a Result or dies; for Result<void> there is nothing to return and the call only checks.
template <class T>
T check(Result<T> result, std::string_view what) {
    if (!result) die(what, result.error());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace

std::string ReviewStore::uuid(int n) {
    char text[40];
    // Pads n to twelve digits after a fixed prefix: uuid(7) gives
    // "00000000-0000-4000-8000-000000000007".
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

ReviewStore::ReviewStore(std::string_view now, bool demo) {
    CoreOptions options;
    // Parsed once here, so every read of the clock during the store's life returns this same
    // instant.
    const Instant pinned = at(now);
    options.clock = [pinned] { return pinned; };
    // The counter lives inside the lambda and is bumped before use, so the first UUID the Core
    // asks for is uuid(1), the next uuid(2).
    options.new_uuid = [n = 0]() mutable { return uuid(++n); };
    core_ = check(open_core(directory_.path() / "data", demo, std::move(options)), "open_core");
}

// The store closes before its directory goes.
ReviewStore::~ReviewStore() { core_.reset(); }

void ReviewStore::put(const std::vector<Entry>& entries) {
    // All entries are saved inside one transaction; a failing save aborts before the commit.
    auto transaction = check(Transaction::begin(core_->db), "begin");
    for (const Entry& entry : entries) check(save_entry(core_->db, entry), "save_entry");
    check(transaction.commit(), "commit");
}

void ReviewStore::put(const std::vector<Client>& clients) {
    for (const Client& client : clients) {
        auto statement = check(Statement::prepare(core_->db, kInsertClient), "prepare");
        check(statement.bind_text(1, client.id), "bind");
        check(statement.bind_text(2, check(encode_client(client), "encode_client")), "bind");
        check(statement.run(), "insert client");
    }
}

void ReviewStore::remember(std::vector<ExactRule> rules) {
    // The in-memory settings change first because store_settings writes the Core's current
    // settings to the settings row.
    core_->settings.exactRules = std::move(rules);
    check(store_settings(*core_), "store_settings");
}

std::vector<Entry> ReviewStore::entries() {
    return check(load_entries(*core_), "load_entries");
}

std::vector<Client> ReviewStore::clients() {
    return check(load_clients(*core_), "load_clients");
}

Entry ReviewStore::entry(std::string_view id) {
    // Loads every entry and scans them in order; an unknown id is printed and the program aborts
    // rather than returning an empty Entry.
    for (Entry& entry : entries()) {
        if (entry.id == id) return entry;
    }
    std::fprintf(stderr, "review fixture: no entry %.*s\n", static_cast<int>(id.size()), id.data());
    std::abort();
}

std::string ReviewStore::image() {
    std::string out;
    for (const char* sql : kImageTables) {
        auto statement = check(Statement::prepare(core_->db, sql), "prepare image");
        while (check(statement.step(), "step image")) {
            for (int column = 0; column < 3; ++column) {
                // A NULL column prints as "<null>" and each value ends in '|', so a review_time
                // row of 3600 seconds becomes "review_time|<day>|3600|".
                out += statement.column_text(column).value_or("<null>");
                out += '|';
            }
            out += '\n';
        }
    }
    return out;
}

void ReviewStore::exec_sql(std::string_view sql) {
    check(exec(core_->db, sql), "exec");
}

Entry pending_entry(std::string id, std::string day, std::string_view start, std::string_view end,
                    std::string app, std::string title) {
    Entry entry;
    entry.id = std::move(id);
    entry.day = std::move(day);
    // start and end go through at, which aborts on a malformed instant.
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

Client make_client(std::string id, std::string name, std::vector<std::string> aliases,
                   bool archived) {
    return Client{std::move(id), std::move(name), "#b9b2d5", std::move(aliases), archived};
}

}  // namespace orvik::testing
