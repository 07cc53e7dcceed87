#include "store/store.hpp"

#include <sys/stat.h>

#include <limits>
#include <system_error>

#include "base/json_forms.hpp"
#include "store/entry_rows.hpp"

namespace orvik {

namespace {

// Run as one batch on every open. It creates what is missing and leaves existing tables alone;
// there is no schema version.
constexpr const char* kSchemaSql =
    "PRAGMA journal_mode=DELETE; PRAGMA secure_delete=ON; PRAGMA busy_timeout=5000;\n"
    "            CREATE TABLE IF NOT EXISTS settings (id INTEGER PRIMARY KEY CHECK(id=1), payload "
    "TEXT NOT NULL);\n"
    "            CREATE TABLE IF NOT EXISTS clients (id TEXT PRIMARY KEY, payload TEXT NOT NULL);\n"
    "            CREATE TABLE IF NOT EXISTS entries (id TEXT PRIMARY KEY, day TEXT NOT NULL, start "
    "TEXT NOT NULL, payload TEXT NOT NULL);\n"
    "            CREATE INDEX IF NOT EXISTS entries_day ON entries(day,start);\n"
    "            CREATE TABLE IF NOT EXISTS feedback (day TEXT PRIMARY KEY, payload TEXT NOT "
    "NULL);\n"
    "            CREATE TABLE IF NOT EXISTS review_time (day TEXT PRIMARY KEY, seconds REAL NOT "
    "NULL DEFAULT 0);";

constexpr const char* kSelectSettingsSql = "SELECT payload FROM settings";
constexpr const char* kSelectEntriesSql = "SELECT payload FROM entries ORDER BY start,id";
constexpr const char* kSelectClientsSql = "SELECT payload FROM clients ORDER BY rowid";
constexpr const char* kSelectFeedbackSql = "SELECT payload FROM feedback";
constexpr const char* kUpsertEntrySql =
    "INSERT INTO entries(id,day,start,payload) VALUES(?1,?2,?3,?4) ON CONFLICT(id) DO UPDATE SET "
    "day=excluded.day,start=excluded.start,payload=excluded.payload";
constexpr const char* kDeleteEntrySql = "DELETE FROM entries WHERE id=?1";
constexpr const char* kUpsertSettingsSql =
    "INSERT INTO settings(id,payload) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET "
    "payload=excluded.payload";

constexpr const char* kWipeTablesSql =
    "DELETE FROM entries; DELETE FROM clients; DELETE FROM settings; DELETE FROM feedback; "
    "DELETE FROM review_time;";

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// Runs a payload query and hands every row's column 0 to `on_row`. The first row that cannot
// be read or handled fails the whole call, so no caller ever acts on part of a table.
template <class OnRow>
Status visit_rows(Database& db, const char* sql, OnRow&& on_row) {
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(db, sql));
    for (;;) {
        ORVIK_TRY_ASSIGN(const bool row, statement.step());
        if (!row) return {};
        const auto text = statement.column_text(0);
        if (!text) return fail(Err::storage);
        ORVIK_TRY(on_row(*text));
    }
}

// The same with each row read by `decode` and handed to `sink`.
template <class Decode, class Sink>
Status visit_payloads(Database& db, const char* sql, Decode decode, Sink&& sink) {
    return visit_rows(db, sql, [&](std::string_view text) -> Status {
        auto record = decode(text);
        if (!record) return fail(Err::storage);
        sink(std::move(*record));
        return {};
    });
}

template <class Record, class Decode>
Result<std::vector<Record>> load_payloads(Database& db, const char* sql, Decode decode) {
    std::vector<Record> records;
    ORVIK_TRY(
        visit_payloads(db, sql, decode, [&](Record&& r) { records.push_back(std::move(r)); }));
    return records;
}

Status set_mode(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) return fail(Err::storage);
    return {};
}

// With URI names accepted, a relative path that happens to begin with "file:" would be read as
// a URI with its own options; "./" keeps it the plain file it names.
std::string sqlite_file_name(const std::filesystem::path& file) {
    std::string name = file.native();
    if (file.is_relative() && name.starts_with("file:")) name.insert(0, "./");
    return name;
}

// now - days × 86,400 s, clamped to the instants there are: a hand-edited retention beyond
// ±292 years must not overflow.
Instant retention_cutoff(Instant now, std::int64_t days) {
    using std::chrono::nanoseconds;
    constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
    std::int64_t span = 0;
    std::int64_t cutoff = 0;
    if (__builtin_mul_overflow(days, kNanosPerDay, &span) ||
        __builtin_sub_overflow(now.time_since_epoch().count(), span, &cutoff)) {
        return days > 0 ? Instant::min() : Instant::max();
    }
    return Instant(nanoseconds(cutoff));
}

}  // namespace

Result<std::unique_ptr<Core>> open_store(const std::filesystem::path& data_directory, bool demo,
                                         CoreOptions options) {
    std::error_code ec;
    std::filesystem::create_directories(data_directory, ec);
    if (ec) return fail(Err::storage);
    ORVIK_TRY(set_mode(data_directory, kDirectoryMode));

    const auto file = data_directory / (demo ? kDemoFileName : kLiveFileName);
    ORVIK_TRY_ASSIGN(auto db, Database::open(sqlite_file_name(file)));
    ORVIK_TRY(exec(db, kSchemaSql));
    ORVIK_TRY(set_mode(file, kFileMode));

    ORVIK_TRY_ASSIGN(auto stored, load_payloads<Settings>(db, kSelectSettingsSql, decode_settings));

    auto core = std::make_unique<Core>();
    core->settings = stored.empty() ? default_settings() : std::move(stored.front());
    core->connector = ConnectorState{};
    core->data_directory = data_directory.native();
    core->http =
        std::make_unique<HttpClient>(options.activitywatch_host, options.activitywatch_port);
    core->db = std::move(db);
    core->demo = demo;
    core->options = std::move(options);
    return core;
}

Result<std::vector<Entry>> load_entries(Core& core) {
    std::vector<Entry> entries;
    ORVIK_TRY(for_each_entry(core, [&](Entry&& entry) { entries.push_back(std::move(entry)); }));
    return entries;
}

Status for_each_entry(Core& core, const std::function<void(Entry&&)>& visit) {
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(core.db, kSelectEntriesSql));
    return visit_entry_rows(statement, read_entry, [&](std::string_view, Entry& entry) -> Status {
        visit(std::move(entry));
        return {};
    });
}

Status for_each_entry_outline(Core& core, const EntryOutlineVisit& visit) {
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(core.db, kSelectEntriesSql));
    return visit_entry_rows(statement, read_entry_outline,
                            [&](std::string_view payload, Entry& outline) -> Status {
                                return visit(payload, outline);
                            });
}

Result<std::vector<Client>> load_clients(Core& core) {
    return load_payloads<Client>(core.db, kSelectClientsSql, decode_client);
}

Result<std::vector<Feedback>> load_feedback(Database& db) {
    return load_payloads<Feedback>(db, kSelectFeedbackSql, decode_feedback);
}

Status save_entry(Database& db, const Entry& entry) {
    ORVIK_TRY_ASSIGN(const std::string payload, encode_entry(entry));
    return save_entry(db, entry, payload);
}

Status save_entry(Database& db, const Entry& entry, std::string_view payload) {
    // The fixed "+00:00" spelling makes the text order of the start column the time order.
    const std::string start = format_instant_offset(entry.start);
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(db, kUpsertEntrySql));
    ORVIK_TRY(statement.bind_text(1, entry.id));
    ORVIK_TRY(statement.bind_text(2, entry.day));
    ORVIK_TRY(statement.bind_text(3, start));
    ORVIK_TRY(statement.bind_text(4, payload));
    return statement.run();
}

Status delete_entry(Database& db, std::string_view id) {
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(db, kDeleteEntrySql));
    ORVIK_TRY(statement.bind_text(1, id));
    return statement.run();
}

Result<std::string> encode_settings(const Core& core) {
    return encode_settings(core.settings);
}

Status write_settings_row(Database& db, std::string_view payload) {
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(db, kUpsertSettingsSql));
    ORVIK_TRY(statement.bind_text(1, payload));
    return statement.run();
}

Status store_settings(Core& core) {
    ORVIK_TRY_ASSIGN(const std::string payload, encode_settings(core));
    return write_settings_row(core.db, payload);
}

Status wipe_tables(Database& db) {
    return exec(db, kWipeTablesSql);
}

// Only the entries that ended before the cutoff are read whole: every other row is checked by
// the same reading rules, and its outline (end and status) is all the purge looks at. An old
// approved entry whose row already reads exactly as the purge would write it is left alone, so
// a purge over a store purged before writes nothing: it runs at every open, settings save and
// sync, and each rewritten row costs its page in the journal and in the file.
Status purge_retention(Core& core) {
    const Instant cutoff = retention_cutoff(core.now(), core.settings.retentionDays);
    struct Change {
        Entry entry;
        std::string stripped;  // the payload an approved entry keeps; none for a deletion
    };
    std::vector<Change> changes;
    Entry entry;
    ORVIK_TRY(
        for_each_entry_outline(core, [&](std::string_view payload, const Entry& outline) -> Status {
            if (!(outline.end < cutoff)) return {};
            ORVIK_TRY(read_entry(payload, entry));
            std::string stripped;
            if (entry.status == "approved") {
                // Approved time stays exportable; only what tells what the user was doing goes.
                entry.app.clear();
                entry.title.clear();
                entry.matchEvidence.clear();
                ORVIK_TRY_ASSIGN(stripped, encode_entry(entry));
                if (stripped == payload) return {};
            }
            changes.push_back({std::move(entry), std::move(stripped)});
            return {};
        }));
    // Opened even when nothing changes, so every purge takes the same path.
    ORVIK_TRY_ASSIGN(auto transaction, Transaction::begin(core.db));
    for (const auto& [change, stripped] : changes) {
        if (change.status == "approved") {
            ORVIK_TRY(save_entry(core.db, change, stripped));
        } else {
            ORVIK_TRY(delete_entry(core.db, change.id));
        }
    }
    return transaction.commit();
}

}  // namespace orvik
