#pragma once
// The store's tables. Every statement the system issues on a store is a named constant in
// store.cpp or next to the action that issues it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/core.hpp"
#include "orvik/error.hpp"

namespace orvik {

// Creates the directory (mode 0700) and the file (mode 0600), runs the schema batch and reads
// the settings; "storage" on failure, and files made before the failing step remain. The
// demo seed and the retention purge are open_core's.
Result<std::unique_ptr<Core>> open_store(const std::filesystem::path& data_directory, bool demo,
                                         CoreOptions options);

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
// The same with the entry's payload text, encode_entry(entry), already made.
Status save_entry(Database& db, const Entry& entry, std::string_view payload);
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

// clients (clients_table.cpp). Each writes inside the caller's transaction, if any.
// Inserts a new client; "storage" when its id is taken.
Status insert_client(Database& db, const Client& client);
// The same with a payload text as it is, for stores made by hand (tests, benchmarks).
Status insert_client_payload(Database& db, std::string_view id, std::string_view payload);
// Inserts the client or replaces the payload of the one with its id.
Status upsert_client(Database& db, const Client& client);
// Replaces the payload of the client with its id; nothing when there is none.
Status update_client(Database& db, const Client& client);

// feedback (feedback_table.cpp): the day's one feedback, inserted or replaced.
Status upsert_feedback(Database& db, const Feedback& feedback);

// review_time (review_time_table.cpp): one running total of seconds per day.
// Adds seconds to the day's total (a new day starts from zero).
Status add_review_time(Database& db, std::string_view day, double seconds);
// Every day's total, in no particular order; the first unreadable row stops it with "storage".
Status for_each_review_time(Database& db,
                            const std::function<void(std::string_view day, double seconds)>& visit);

// Every table emptied, statement by statement (outside any transaction).
Status wipe_tables(Database& db);

}  // namespace orvik
