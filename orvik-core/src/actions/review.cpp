/*
 * Implements the review actions over the stored entries. Each action first reads and checks its
 * payload, then loads every entry and picks the named ones. It changes copies in memory and saves
 * them with save_all inside one Transaction that it commits last. review_entries_action also edits
 * a copy of core.settings, writes it in the same transaction, and moves it into core only after
 * the commit succeeds. resuggest_pending reruns the client suggestion over untouched pending
 * entries.
 */
#include "actions/review.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "actions/payload_rules.hpp"
#include "base/text.hpp"
#include "import/matching.hpp"

namespace orvik {

namespace {

// The cap on ids per request; the description limit counts bytes after trimming, not characters.
constexpr std::size_t kMaxIds = 5000;
constexpr std::size_t kMaxDescriptionBytes = 2000;
constexpr std::array<std::string_view, 3> kStatuses = {"pending", "approved", "ignored"};
constexpr std::array<std::string_view, 5> kActivities = {"work", "documents", "communication",
                                                         "meeting", "admin"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& allowed, std::string_view value) {
    return std::ranges::find(allowed, value) != allowed.end();
}

// The ids key: a list of 1 to 5000 texts, duplicates counted.
Result<std::vector<std::string>> read_ids(const Json& payload) {
    const Json* value = payload_member(payload, "ids");
    if (value == nullptr) return fail(Err::invalid_input);
    ORVIK_TRY_ASSIGN(auto ids, read_text_list(*value));
    if (ids.empty() || ids.size() > kMaxIds) return fail(Err::invalid_input);
    return ids;
}

// The stored entries named by ids; "invalid_input" when one of them names none.
Result<std::vector<Entry>> load_chosen(Core& core, const std::vector<std::string>& ids) {
    ORVIK_TRY_ASSIGN(const auto entries, load_entries(core));
    std::vector<Entry> chosen = select_entries(entries, ids);
    // select_entries yields each matching stored entry once, so comparing with the count of
    // distinct ids catches an unknown id while tolerating duplicates: ids [a, a, b] give 2
    // distinct ids, and if only a is stored, chosen has 1 entry and the call fails.
    const std::unordered_set<std::string_view> distinct(ids.begin(), ids.end());
    if (distinct.size() != chosen.size()) return fail(Err::invalid_input);
    return chosen;
}

// clientId when it is a non-empty text; it must then be assignable.
Result<std::optional<std::string>> read_client(Core& core, const Json& payload) {
    std::optional<std::string> client = read_text(payload, "clientId");
    // An empty clientId text means no client, just like leaving the key out, and is not checked
    // for assignability.
    if (client && client->empty()) client.reset();
    if (client && !client_is_assignable(core, *client)) return fail(Err::invalid_input);
    return client;
}

Result<std::string> read_description(const Json& payload) {
    // A missing or non-string description becomes empty; trimming happens before the length check,
    // so padding does not count toward the limit.
    std::string description = trim_white_space(read_text(payload, "description").value_or(""));
    if (description.size() > kMaxDescriptionBytes) return fail(Err::invalid_input);
    return description;
}

Result<std::string> read_activity(const Json& payload, std::string_view fallback) {
    // Each caller gives its own fallback ("work" for reviewed entries, "meeting" for manual ones),
    // and the result must still be one of kActivities.
    std::string activity = read_text(payload, "activity").value_or(std::string(fallback));
    if (!is_one_of(kActivities, activity)) return fail(Err::invalid_input);
    return activity;
}

// Internal time is never billable, whatever the request says.
bool read_billable(const Json& payload, const std::optional<std::string>& client) {
    // Comparing the optional with "internal" is false when no client is set, so an entry without a
    // client stays billable by default.
    return read_flag_default_true(payload, "billable") && client != "internal";
}

Status save_all(Database& db, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) ORVIK_TRY(save_entry(db, entry));
    return {};
}

}  // namespace

bool client_is_assignable(Core& core, std::string_view client_id) {
    if (client_id == "internal") return true;
    // Loads the client list on every call; a load error is treated as not assignable rather than
    // passed on.
    const auto clients = load_clients(core);
    if (!clients) return false;
    return std::ranges::any_of(
        *clients, [&](const Client& client) { return client.id == client_id && !client.archived; });
}

std::vector<Entry> select_entries(const std::vector<Entry>& entries,
                                  const std::vector<std::string>& ids) {
    const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    std::vector<Entry> chosen;
    for (const Entry& entry : entries) {
        if (wanted.contains(entry.id)) chosen.push_back(entry);
    }
    return chosen;
}

bool find_overlap(const std::vector<Entry>& entries, Instant start, Instant end) {
    return std::ranges::any_of(entries, [&](const Entry& entry) {
        // A half-open test: an existing 9:00-10:00 entry does not overlap a new 10:00-11:00 range,
        // because its end is not after the new start.
        return entry.status != "ignored" && entry.start < end && entry.end > start;
    });
}

std::vector<ExactRule> drop_exact_rules(std::vector<ExactRule> rules, const Entry& entry) {
    std::erase_if(rules, [&](const ExactRule& rule) {
        return rule.app == entry.app && rule.title == entry.title;
    });
    return rules;
}

Result<Json> review_entries_action(Core& core, const Json& payload) {
    ORVIK_TRY_ASSIGN(const auto ids, read_ids(payload));
    const std::string status = read_text(payload, "status").value_or("pending");
    if (!is_one_of(kStatuses, status)) return fail(Err::invalid_input);
    ORVIK_TRY_ASSIGN(const auto client, read_client(core, payload));
    // Approving needs a client, but pending or ignored may clear it, since every chosen entry is
    // given this client even when it is none.
    if (status == "approved" && !client) return fail(Err::client_required);
    ORVIK_TRY_ASSIGN(const auto description, read_description(payload));
    ORVIK_TRY_ASSIGN(const auto activity, read_activity(payload, "work"));
    ORVIK_TRY_ASSIGN(auto chosen, load_chosen(core, ids));

    const bool remember = read_flag_default_false(payload, "remember");
    // Edits a copy so that any failure before the commit leaves core.settings as it was.
    Settings settings = core.settings;
    if (remember && client && *client != "internal") {
        for (const Entry& entry : chosen) {
            // Entries with an empty title make no rule. Dropping any older rule for the same app
            // and title first keeps one rule per pair, with the newest one at the end.
            if (entry.title.empty()) continue;
            settings.exactRules = drop_exact_rules(std::move(settings.exactRules), entry);
            settings.exactRules.push_back({entry.app, entry.title, *client});
        }
    }

    const bool billable = read_billable(payload, client);
    // Every chosen entry gets the same fields; edited marks it so that resuggest_pending skips it
    // later.
    for (Entry& entry : chosen) {
        entry.clientId = client;
        entry.description = description;
        entry.activity = activity;
        entry.billable = billable;
        entry.status = status;
        entry.edited = true;
    }
    // Encoded before the transaction opens, so an encoding failure writes nothing.
    ORVIK_TRY_ASSIGN(const auto settings_text, encode_settings(settings));
    ORVIK_TRY_ASSIGN(auto transaction, Transaction::begin(core.db));
    ORVIK_TRY(save_all(core.db, chosen));
    ORVIK_TRY(write_settings_row(core.db, settings_text));
    ORVIK_TRY(transaction.commit());
    core.settings = std::move(settings);

    // remember alone triggers the pass, even when no rule was added because the client was
    // internal or absent.
    if (remember) ORVIK_TRY(resuggest_pending(core));
    return updated_reply(chosen.size());
}

Result<Json> approve_known_action(Core& core, const Json& payload) {
    ORVIK_TRY_ASSIGN(const auto day, require_text(read_text(payload, "day")));
    // Checks only that the day text is valid in the time zone; the bounds themselves are not used.
    ORVIK_TRY(day_bounds(day, core.settings.timezone));
    ORVIK_TRY_ASSIGN(const auto clients, load_clients(core));
    ORVIK_TRY_ASSIGN(const auto entries, load_entries(core));

    // "internal" counts as active alongside each non-archived client, the same rule as
    // client_is_assignable but with one client load for the whole day.
    std::unordered_set<std::string_view> active{"internal"};
    for (const Client& client : clients) {
        if (!client.archived) active.insert(client.id);
    }
    std::vector<Entry> chosen;
    for (const Entry& entry : entries) {
        if (entry.day == day && entry.status == "pending" && entry.clientId &&
            active.contains(*entry.clientId)) {
            chosen.push_back(entry);
            chosen.back().status = "approved";
        }
    }

    ORVIK_TRY_ASSIGN(auto transaction, Transaction::begin(core.db));
    ORVIK_TRY(save_all(core.db, chosen));
    ORVIK_TRY(transaction.commit());
    return updated_reply(chosen.size());
}

Result<Json> split_entries_action(Core& core, const Json& payload) {
    ORVIK_TRY_ASSIGN(const auto ids, read_ids(payload));
    ORVIK_TRY_ASSIGN(auto chosen, load_chosen(core, ids));
    // Sorting by start puts the earliest entry at front(); read_ids and load_chosen guarantee that
    // chosen holds at least one entry.
    std::ranges::stable_sort(chosen, {}, &Entry::start);

    const std::string day = chosen.front().day;
    if (!std::ranges::all_of(chosen, [&](const Entry& entry) {
            return entry.day == day && entry.status != "ignored";
        })) {
        return fail(Err::invalid_input);
    }
    ORVIK_TRY_ASSIGN(const auto at, require_text(read_text(payload, "at")));
    ORVIK_TRY_ASSIGN(const Instant split, parse_local_time(day, at, core.settings.timezone));
    // The cut must fall strictly between the earliest start and the last-starting entry's end: for
    // a 9:00-11:00 block, 9:00 or 11:00 is refused.
    if (!(split > chosen.front().start && split < chosen.back().end)) {
        return fail(Err::invalid_split);
    }

    std::vector<Entry> first_half;
    std::vector<Entry> second_half;
    for (Entry& entry : chosen) {
        entry.status = "pending";
        entry.edited = true;
        // An entry that straddles the cut becomes two: the original id keeps the part before it,
        // and a copy with a new "split:" id takes the part after.
        if (entry.start < split && entry.end > split) {
            Entry rest = entry;
            rest.id = "split:" + core.options.new_uuid();
            rest.start = split;
            entry.end = split;
            first_half.push_back(std::move(entry));
            second_half.push_back(std::move(rest));
        } else if (entry.end <= split) {
            first_half.push_back(std::move(entry));
        } else {
            second_half.push_back(std::move(entry));
        }
    }
    // Neither half can be empty: the earliest entry starts before the cut and the last one ends
    // after it, so front() is valid on both.
    first_half.front().groupBreak = true;
    second_half.front().groupBreak = true;

    ORVIK_TRY_ASSIGN(auto transaction, Transaction::begin(core.db));
    ORVIK_TRY(save_all(core.db, first_half));
    ORVIK_TRY(save_all(core.db, second_half));
    ORVIK_TRY(transaction.commit());
    return ok_reply();
}

Result<Json> add_manual_action(Core& core, const Json& payload) {
    const std::string& zone = core.settings.timezone;
    ORVIK_TRY_ASSIGN(const auto day, require_text(read_text(payload, "day")));
    ORVIK_TRY_ASSIGN(const DayBounds bounds, day_bounds(day, zone));
    ORVIK_TRY_ASSIGN(const auto start_text, require_text(read_text(payload, "start")));
    ORVIK_TRY_ASSIGN(const Instant start, parse_local_time(day, start_text, zone));
    ORVIK_TRY_ASSIGN(const auto end_text, require_text(read_text(payload, "end")));
    ORVIK_TRY_ASSIGN(const Instant end, parse_local_time(day, end_text, zone));
    // Refuses empty or reversed ranges, times outside the day's bounds, and any end later than
    // now.
    if (!(end > start) || start < bounds.start || end > bounds.end || end > core.now()) {
        return fail(Err::invalid_time);
    }
    ORVIK_TRY_ASSIGN(const auto client, read_client(core, payload));
    ORVIK_TRY_ASSIGN(const auto description, read_description(payload));
    ORVIK_TRY_ASSIGN(const auto activity, read_activity(payload, "meeting"));
    ORVIK_TRY_ASSIGN(const auto entries, load_entries(core));
    // Checked against every stored entry that is not ignored, on all days.
    if (find_overlap(entries, start, end)) return fail(Err::overlap);

    Entry entry;
    entry.id = "manual:" + core.options.new_uuid();
    entry.day = day;
    entry.start = start;
    entry.end = end;
    entry.clientId = client;
    entry.matchKind = "manual";
    entry.description = description;
    entry.activity = activity;
    entry.billable = read_billable(payload, client);
    entry.status = "pending";
    entry.edited = true;
    entry.manual = true;
    entry.groupBreak = true;
    ORVIK_TRY(save_entry(core.db, entry));
    return entry_to_value(entry);
}

Status resuggest_pending(Core& core) {
    ORVIK_TRY_ASSIGN(const auto clients, load_clients(core));
    ORVIK_TRY_ASSIGN(auto entries, load_entries(core));
    // Built once for the pass: every name, alias and rule is folded here, not per entry.
    const ClientMatcher matcher(clients, core.settings.exactRules);
    ORVIK_TRY_ASSIGN(auto transaction, Transaction::begin(core.db));
    for (Entry& entry : entries) {
        // Entries the user edited, manual entries and any non-pending status keep their current
        // client.
        if (entry.status != "pending" || entry.edited || entry.manual) continue;
        matcher.suggest(entry);
        ORVIK_TRY(save_entry(core.db, entry));
    }
    return transaction.commit();
}

}  // namespace orvik
