#pragma once
// The two JSON forms of the records.
// - Payload text: compact, fields in declaration order, a none as null; what a row stores.
// - Reply value: a JSON value whose objects keep their keys sorted by bytes at every level
//   (nlohmann::json's default object does exactly that); a none and a non-finite float as null.
// Writers and builders cannot fail for a well-formed record. Readers return "storage" for any
// payload that breaks a reading rule, dropping the JSON reader's own account.
// Each stored record's keys are spelt once, in its field table (base/record_fields.hpp), which
// the payload reader, the payload writer and the reply-value builder all follow. The reply
// text of any value is in orvik/reply_text.hpp.

#include <string>
#include <string_view>
#include <vector>

#include "orvik/error.hpp"
#include "orvik/records.hpp"
#include "orvik/reply_text.hpp"

namespace orvik {

Result<std::string> encode_entry(const Entry& entry);
Result<std::string> encode_client(const Client& client);
Result<std::string> encode_feedback(const Feedback& feedback);
Result<std::string> encode_settings(const Settings& settings);

Result<Entry> decode_entry(std::string_view payload);
// The same reading, by the same rules, keeping only what the metrics and a day's selection use
// of every entry: day, start, end, clientId, suggestedClientId, status and the three flags.
// Its other texts (id, app, title, matchKind, matchEvidence, description, activity) are read
// and left empty.
Result<Entry> decode_entry_outline(std::string_view payload);
// The same two readings into an Entry that is read into row after row, so its storage is
// used again; "storage" as above, with `into` in any state.
Status read_entry(std::string_view payload, Entry& into);
Status read_entry_outline(std::string_view payload, Entry& into);
Result<Client> decode_client(std::string_view payload);
Result<Feedback> decode_feedback(std::string_view payload);
Result<Settings> decode_settings(std::string_view payload);

Json entry_to_value(const Entry& entry);
// The pretty text of entry_to_value(entry) (as pretty_text writes it), nested `level` deep,
// appended to out without building the value: the backup writes every entry this way.
void append_pretty_entry(std::string& out, const Entry& entry, int level);
Json entries_to_value(const std::vector<Entry>& entries);
Json client_to_value(const Client& client);
Json clients_to_value(const std::vector<Client>& clients);
Json feedback_to_value(const Feedback& feedback);
Json settings_to_value(const Settings& settings);
Json connector_to_value(const ConnectorState& connector);
Json metrics_to_value(const std::vector<DayMetrics>& metrics);
Json snapshot_to_value(const Snapshot& snapshot);

}  // namespace orvik
