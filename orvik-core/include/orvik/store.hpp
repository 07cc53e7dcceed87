#pragma once
// One open store: its SQLite file, its in-memory settings and connector state, and its HTTP
// client. Every statement the system issues on a store is a named constant in store.cpp or
// next to the action that issues it. No record but the settings and the connector state is
// kept in memory between operations. A Core is used by one thread at a time (the shell's lock).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/error.hpp"
#include "orvik/http.hpp"
#include "orvik/records.hpp"
#include "orvik/sqlite.hpp"
#include "orvik/time.hpp"

namespace orvik {

// Seams for tests; production uses the defaults.
struct CoreOptions {
    std::string activitywatch_host = "127.0.0.1";
    int activitywatch_port = 5600;
    // The program that starts ActivityWatch, run directly (never through a shell).
    std::vector<std::string> launcher = default_launcher();
    Clock clock = system_now;
    std::function<std::string()> new_uuid = random_uuid_v4;

    static std::vector<std::string> default_launcher();
    static std::string random_uuid_v4();
};

struct Core {
    Settings settings;         // the authority; store_settings writes it whole
    ConnectorState connector;  // never stored
    std::string data_directory;
    std::unique_ptr<HttpClient> http;
    Database db;
    bool demo = false;
    CoreOptions options;

    Instant now() const { return options.clock(); }
};

inline constexpr const char* kLiveFileName = "orvik.sqlite3";
inline constexpr const char* kDemoFileName = "demo.sqlite3";

// Creates the directory (mode 0700) and the file (mode 0600), runs the schema batch, reads the
// settings, seeds an empty demo store and purges. "storage" (or the seed's error) on failure;
// files made before the failing step remain.
Result<std::unique_ptr<Core>> open_core(const std::filesystem::path& data_directory, bool demo,
                                        CoreOptions options = {});

// Whole tables, freshly read; the first unreadable row fails the call with "storage".
Result<std::vector<Entry>> load_entries(Core& core);   // by start column, then id
Result<std::vector<Client>> load_clients(Core& core);  // insertion order
Result<std::vector<Feedback>> load_feedback(Database& db);
// The entries read without holding the whole table: each Entry, in load_entries' order, goes to
// visit; the first unreadable row stops the read with "storage" (visit has seen those before).
Status for_each_entry(Core& core, const std::function<void(Entry&&)>& visit);
// The same with each entry's payload text and its outline (decode_entry_outline): the reading
// that the metrics and a day's selection need. Both are valid during the call only; visit's
// failure stops the read and is returned.
using EntryOutlineVisit = std::function<Status(std::string_view payload, const Entry& outline)>;
Status for_each_entry_outline(Core& core, const EntryOutlineVisit& visit);

// Upserts one entry (inside the caller's transaction, if any).
Status save_entry(Database& db, const Entry& entry);
// Deletes one entry by id, if it is there (inside the caller's transaction, if any).
Status delete_entry(Database& db, std::string_view id);

// The settings payload text of the Core's settings.
Result<std::string> encode_settings(const Core& core);
// Writes the Core's settings to the settings row, outside any transaction.
Status store_settings(Core& core);
// Writes a settings payload text with the settings upsert (inside the caller's transaction).
Status write_settings_row(Database& db, std::string_view payload);

// Deletes (or, when approved, strips of app, title and evidence) every entry that ended before
// now - retentionDays days, in one transaction.
Status purge_retention(Core& core);

}  // namespace orvik
