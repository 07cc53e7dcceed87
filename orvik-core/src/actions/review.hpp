#pragma once
// The review workflow: approve, correct, exclude, split and add time by hand. Each action
// checks its whole payload before it writes anything, and writes several rows in one
// transaction, so a refused or failed action leaves the store as it was.

#include <string>
#include <string_view>
#include <vector>

#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

// ids, status, clientId, description, activity, billable, remember -> {"updated": n}. With
// remember and a client other than "internal", the entries' app and title become the newest
// remembered choices for that client, and the untouched pending entries are re-suggested; a
// failing re-suggestion is returned with the review already committed.
Result<Json> review_entries_action(Core& core, const Json& payload);
// day -> {"updated": n}: every pending entry of the day with an assignable client approved.
Result<Json> approve_known_action(Core& core, const Json& payload);
// ids, at -> {"ok": true}: the block cut in two at a local wall-clock time of its day.
Result<Json> split_entries_action(Core& core, const Json& payload);
// day, start, end, clientId, description, activity, billable -> the new manual Entry.
Result<Json> add_manual_action(Core& core, const Json& payload);

// Re-runs the suggestion on every untouched pending entry, in one transaction; on failure
// nothing of it is kept.
Status resuggest_pending(Core& core);

// "internal", or the id of a stored client that is not archived. A store that cannot be read
// has no assignable client.
bool client_is_assignable(Core& core, std::string_view client_id);
// The entries whose id is among ids, in the order of entries (each entry once).
std::vector<Entry> select_entries(const std::vector<Entry>& entries,
                                  const std::vector<std::string>& ids);
// Whether an entry that is not "ignored" shares time with [start, end); touching is no overlap.
bool find_overlap(const std::vector<Entry>& entries, Instant start, Instant end);
// The rules without those whose app and title equal the entry's byte for byte, order kept.
std::vector<ExactRule> drop_exact_rules(std::vector<ExactRule> rules, const Entry& entry);

}  // namespace orvik
