// One import pass. Everything that can fail on the way in (the server, a day's events, the
// clock arithmetic) fails before the transaction begins, so a pass saves all it found or
// nothing at all, and the next pass starts again from the same instant.
#include "orvik/sync.hpp"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "base/json_forms.hpp"
#include "base/text.hpp"
#include "import/activitywatch.hpp"
#include "import/connector.hpp"
#include "import/matching.hpp"
#include "import/segments.hpp"

namespace orvik {

namespace {

// days_before treats one tick of Instant as a nanosecond, so a day is 86,400 times 1,000,000,000 =
// 86,400,000,000,000 ticks; that product fits easily in 64 bits.
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// t minus a number of whole days, or none when that leaves the instant range.
std::optional<Instant> days_before(Instant t, std::int64_t days) {
    std::int64_t nanos = 0, result = 0;
    // Both steps are checked: more than about 106,751 days already overflows the multiplication,
    // and a far-past t can underflow the subtraction; either gives none, which start_instant
    // reports as invalid input.
    if (__builtin_mul_overflow(days, kSecondsPerDay * kNanosPerSecond, &nanos) ||
        __builtin_sub_overflow(t.time_since_epoch().count(), nanos, &result))
        return std::nullopt;
    return Instant(Instant::duration(result));
}

// The latest of: the oldest import window's start, a day before the last pass, and the
// retention limit.
Result<Instant> start_instant(const Settings& settings, Instant now) {
    // front() needs at least one import window; sync_activity refuses an empty list before this is
    // reached.
    const Instant first_window = settings.importWindows.front().start;
    // Without an earlier pass the fallback is the window start itself, so this lands a day before
    // it and the max picks the window start. With lastSyncAt at 10:00 on a Tuesday it gives 10:00
    // on Monday, so Monday is imported again.
    const auto a_day_before_last = days_before(settings.lastSyncAt.value_or(first_window), 1);
    const auto retention_limit = days_before(now, settings.retentionDays);
    if (!a_day_before_last || !retention_limit) return fail(Err::invalid_input);
    return std::max({first_window, *a_day_before_last, *retention_limit});
}

bool zone_exists(const std::string& zone) {
    try {
        // date::locate_zone throws for an unknown name; the throw becomes false so the caller can
        // fail with invalid input.
        return date::locate_zone(zone) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

struct DayImport {
    // Every local day walked, even one that produced no entry, so save_pass also clears that day's
    // old suggestions.
    std::vector<std::string> days;
    std::vector<Entry> entries;  // day order, then by start
};

Result<DayImport> import_days(Core& core, const Bucket& window, const Bucket& afk, Instant now,
                              std::chrono::year_month_day first, std::chrono::year_month_day last,
                              const std::vector<Entry>& stored,
                              const std::vector<Client>& clients) {
    const Settings& settings = core.settings;
    // Names, aliases and rules are folded once for the whole pass, not once per entry.
    const ClientMatcher matcher(clients, settings.exactRules);
    DayImport result;
    // Walks the local days from first to last inclusive; any failed bounds or fetch returns at
    // once, before save_pass opens a transaction.
    for (std::chrono::year_month_day date = first; date <= last;) {
        const std::string day = format_day(date);
        ORVIK_TRY_ASSIGN(const DayBounds bounds, day_bounds(day, settings.timezone));
        ORVIK_TRY_ASSIGN(const std::vector<Event> windows,
                         fetch_day_events(*core.http, window.id, bounds.start, bounds.end));
        ORVIK_TRY_ASSIGN(const std::vector<Event> afks,
                         fetch_day_events(*core.http, afk.id, bounds.start, bounds.end));

        // Only this day's settled entries are handed on, so build_segments leaves the time they
        // cover alone.
        std::vector<Entry> settled;
        for (const Entry& entry : stored)
            if (entry.day == day && is_settled_entry(entry)) settled.push_back(entry);
        std::vector<Entry> found = build_segments(window.id, windows, afks, settings, day,
                                                  bounds.start, bounds.end, now, settled);
        for (Entry& entry : found) matcher.suggest(entry);

        result.entries.insert(result.entries.end(), std::make_move_iterator(found.begin()),
                              std::make_move_iterator(found.end()));
        result.days.push_back(day);

        date = std::chrono::sys_days(date) + std::chrono::days(1);
        // Stepping past the calendar's range yields a date that is not ok(), which fails here
        // instead of looping on.
        if (!date.ok()) return fail(Err::invalid_input);
    }
    return result;
}

// Replaces the imported days' untouched suggestions with the new ones and records the pass.
Status save_pass(Core& core, const std::vector<Entry>& stored, const DayImport& imported,
                 const std::string& settings_payload) {
    const std::unordered_set<std::string> days(imported.days.begin(), imported.days.end());
    std::unordered_set<std::string> new_ids;
    for (const Entry& entry : imported.entries) new_ids.insert(entry.id);

    ORVIK_TRY_ASSIGN(Transaction transaction, Transaction::begin(core.db));
    // An unsettled stored entry on an imported day is deleted unless a new entry has the same id,
    // which save_entry then overwrites; days outside the walk keep theirs.
    for (const Entry& entry : stored)
        if (!is_settled_entry(entry) && days.contains(entry.day) && !new_ids.contains(entry.id))
            ORVIK_TRY(delete_entry(core.db, entry.id));
    for (const Entry& entry : imported.entries) ORVIK_TRY(save_entry(core.db, entry));
    // The new lastSyncAt is written with the entries, so a failure before commit leaves both as
    // they were.
    ORVIK_TRY(write_settings_row(core.db, settings_payload));
    return transaction.commit();
}

}  // namespace

// Order matters: connector readiness and buckets first, then all fetching in import_days, and only
// then save_pass; core.settings is replaced only after the save succeeds.
Status sync_activity(Core& core) {
    if (core.demo) return {};
    if (core.settings.importWindows.empty()) return fail(Err::not_connected);
    ORVIK_TRY(refresh_connector(core));
    if (core.connector.state != "ready") return fail(Err::sync_watchers_required);
    const Settings& settings = core.settings;
    if (!settings.bucketId) return fail(Err::invalid_input);

    ORVIK_TRY_ASSIGN(const ServerListing listing, list_buckets(*core.http));
    const auto window = std::ranges::find(listing.buckets, *settings.bucketId, &Bucket::id);
    if (window == listing.buckets.end()) return fail(Err::invalid_input);
    // The away bucket is the first afkstatus bucket on the same host as the chosen window bucket.
    const auto afk = std::ranges::find_if(listing.buckets, [&](const Bucket& b) {
        return b.type == "afkstatus" && b.hostname == window->hostname;
    });
    if (afk == listing.buckets.end()) return fail(Err::invalid_input);

    const Instant now = core.now();
    ORVIK_TRY_ASSIGN(const Instant start, start_instant(settings, now));
    // The zone is checked before local_day is asked for days in it.
    if (!zone_exists(settings.timezone)) return fail(Err::invalid_input);
    const auto first_day = parse_day(local_day(start, settings.timezone));
    const auto today = parse_day(local_day(now, settings.timezone));
    if (!first_day || !today) return fail(Err::invalid_input);

    ORVIK_TRY_ASSIGN(const std::vector<Client> clients, load_clients(core));
    ORVIK_TRY_ASSIGN(const std::vector<Entry> stored, load_entries(core));
    ORVIK_TRY_ASSIGN(const DayImport imported,
                     import_days(core, *window, *afk, now, *first_day, *today, stored, clients));

    const auto untitled = std::ranges::count_if(
        imported.entries, [](const Entry& entry) { return trim_white_space(entry.title).empty(); });
    Settings after = settings;
    after.lastSyncAt = now;
    ORVIK_TRY_ASSIGN(const std::string payload, encode_settings(after));
    ORVIK_TRY(save_pass(core, stored, imported, payload));

    const auto count = static_cast<std::uint64_t>(imported.entries.size());
    core.settings = std::move(after);
    core.connector.lastImportCount = count;
    // True when more than half the new entries have blank titles: with 10 entries, 6 untitled
    // gives 10 < 12, true, and 5 untitled gives 10 < 10, false; no entries gives false.
    core.connector.missingTitles = count > 0 && count < 2 * static_cast<std::uint64_t>(untitled);
    // The purge runs after the pass has committed, so its result is returned while the saved pass
    // stays.
    return purge_retention(core);
}

}  // namespace orvik
