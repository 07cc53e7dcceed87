/*
 * Builds and measures the benchmark stores. fill_store writes clients, then generated entries with
 * one feedback row and one review-time row per new day, all in one transaction, from a generator
 * seeded with 42 so each store of a given size comes out the same. scan_entries is the bare read
 * that store loads are compared against. Timer and the /proc readers give CPU time and memory
 * figures. fill_store needs a Core whose database is already open.
 */
#include "bench_store.hpp"

#include <malloc.h>
#include <time.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

#include "base/json_forms.hpp"
#include "orvik/sqlite.hpp"

namespace morvale::bench {

namespace {

using orvik::Entry;
using orvik::Instant;

// Each client gets aliases named "<id>-0" to "<id>-4".
constexpr int kAliasesPerClient = 5;
const char* const kClientIds[] = {"acme", "nordvik", "fjallraven", "akero", "studio"};

void must(const orvik::Status& status) {
    if (!status) std::abort();
}

// Window titles as they come: mixed lengths, punctuation and some non-ASCII.
std::string title_for(std::mt19937& random) {
    static const char* const kParts[] = {
        "Re: Kvartalsrapport Q3 – utkast",   "Inbox (1 204) – anna@example.se",
        "orvik/src/store.cpp — Morvale",     "Möte: Planering för Åkerlund & Söner",
        "Pull request #482: Fix day bounds", "Google Docs – Offert Nordvik AB",
        "Slack | #kund-fjällräven | Kund",   "Jira: MOR-1312 Snapshot blir långsam",
        "Zoom Meeting — Weekly sync",        "Figma – Designsystem v2 (ändrad)",
        "Budget 2025.xlsx — Excel",          "日本語のタイトル — テスト \"citat\"",
    };
    // pick draws an index into kParts, and length draws a target title length of 40 to 120 bytes.
    std::uniform_int_distribution<int> pick(0, std::size(kParts) - 1);
    std::uniform_int_distribution<std::size_t> length(40, 120);
    const std::size_t wanted = length(random);
    std::string title;
    // The loop stops only once the title reaches at least the wanted size, so it usually runs past
    // it and is cut back below.
    while (title.size() < wanted) {
        if (!title.empty()) title += " · ";
        title += kParts[pick(random)];
    }
    // Cut back to a whole UTF-8 character at the wanted length.
    std::size_t cut = std::min(wanted, title.size());
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    title.resize(cut);
    return title;
}

Entry make_entry(std::mt19937& random, int index, int count, Instant first_day) {
    static const char* const kApps[] = {"Code", "Firefox", "Slack", "Mail", "zoom.us", "Excel"};
    static const char* const kSuggested[] = {"acme", "nordvik", "fjallraven", "internal"};
    static const char* const kStatuses[] = {"pending",  "pending",  "approved",
                                            "approved", "approved", "ignored"};
    // Entries are split evenly over the days, each day's share in equal slots from 07:00 UTC
    // across ten hours. With 100,000 entries, per_day is 400 and each slot is 90,000 ms, so the
    // entries are 90 s apart and each ends 250 ms before the next starts. Below 250 entries,
    // per_day is 1 and only the first `count` days get an entry. When count is not a multiple of
    // kDays, the clamp puts the extra entries on the last day at start times already used.
    const int per_day = std::max(1, count / kDays);
    const int day = std::min(index / per_day, kDays - 1);
    const auto day_start = first_day + std::chrono::days(day) + std::chrono::hours(7);
    const auto slot = std::chrono::milliseconds(36'000'000 / per_day);

    Entry entry;
    // The index makes each id unique.
    entry.id = "aw:aw-watcher-window_host:" + std::to_string(1'000'000 + index) + ":" +
               std::to_string(index);
    entry.start = day_start + slot * (index % per_day);
    entry.end = entry.start + slot - std::chrono::milliseconds(250);
    entry.day = orvik::local_day(entry.start, "Europe/Stockholm");
    entry.app = kApps[random() % std::size(kApps)];
    entry.title = title_for(random);
    // About three entries in four get a suggested client. An approved entry takes that client, or
    // "internal" when it has none.
    if (random() % 4 != 0) entry.suggestedClientId = kSuggested[random() % std::size(kSuggested)];
    entry.status = kStatuses[random() % std::size(kStatuses)];
    if (entry.status == "approved") entry.clientId = entry.suggestedClientId.value_or("internal");
    entry.matchKind = entry.suggestedClientId ? "alias" : "unknown";
    entry.matchEvidence = entry.suggestedClientId ? "acme" : "";
    entry.description = random() % 3 == 0 ? "Granskning av offert" : "";
    entry.activity = "work";
    entry.billable = random() % 2 == 0;
    entry.edited = random() % 17 == 0;
    entry.groupBreak = random() % 29 == 0;
    return entry;
}

// Prepares the statement again on each call and binds key to ?1 and text to ?2. Any failure
// aborts.
void insert(orvik::Database& db, const char* sql, std::string_view key, std::string_view text) {
    auto statement = orvik::Statement::prepare(db, sql);
    if (!statement) std::abort();
    must(statement->bind_text(1, key));
    must(statement->bind_text(2, text));
    must(statement->run());
}

}  // namespace

void fill_store(orvik::Core& core, int entries, Instant first_day) {
    // The retention is ten times the span, so a purge finds nothing old enough to remove.
    core.settings.retentionDays = 10 * kDays;
    must(orvik::store_settings(core));
    std::mt19937 random(42);
    auto transaction = orvik::Transaction::begin(core.db);
    if (!transaction) std::abort();
    for (const char* id : kClientIds) {
        std::vector<std::string> aliases;
        for (int a = 0; a < kAliasesPerClient; ++a) aliases.push_back(std::string(id) + "-" + std::to_string(a));
        const orvik::Client client{id, std::string("Client ") + id, "#b9b2d5", aliases, false};
        must(orvik::insert_client(core.db, client));
    }
    std::string last_day;
    for (int i = 0; i < entries; ++i) {
        const Entry entry = make_entry(random, i, entries, first_day);
        must(orvik::save_entry(core.db, entry));
        // Entries come in day order, so this skips every entry after a day's first. ON CONFLICT DO
        // NOTHING covers a day that shows up again. The rating cycles through 1 to 5.
        if (entry.day == last_day) continue;
        last_day = entry.day;
        const orvik::Feedback feedback{entry.day, static_cast<std::uint8_t>(1 + i % 5), "ok"};
        insert(core.db, "INSERT INTO feedback(day,payload) VALUES(?1,?2) ON CONFLICT(day) DO NOTHING",
               entry.day, orvik::encode_feedback(feedback).value());
        auto review = orvik::Statement::prepare(
            core.db, "INSERT INTO review_time(day,seconds) VALUES(?1,95.5) ON CONFLICT(day) DO NOTHING");
        if (!review) std::abort();
        must(review->bind_text(1, entry.day));
        must(review->run());
    }
    must(transaction->commit());
}

std::string middle_day(Instant first_day) {
    return orvik::local_day(first_day + std::chrono::days(kDays / 2) + std::chrono::hours(12),
                            "Europe/Stockholm");
}

std::size_t scan_entries(orvik::Database& db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "SELECT payload FROM entries ORDER BY start,id", -1,
                           &statement, nullptr) != SQLITE_OK)
        std::abort();
    std::size_t bytes = 0;
    int rc = 0;
    // sqlite3_column_text is called before sqlite3_column_bytes, so the byte count is that of the
    // UTF-8 text just read. A NULL payload aborts.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        if (text == nullptr) std::abort();
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
    }
    // The loop also ends on an error code, and anything other than SQLITE_DONE aborts.
    if (rc != SQLITE_DONE) std::abort();
    sqlite3_finalize(statement);
    return bytes;
}

double Timer::process_cpu_seconds() {
    timespec now{};
    // This clock counts the CPU time of every thread in the process.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

// Reads lines such as "VmRSS:   204800 kB". strtod skips the spaces and stops at " kB", giving
// 204800 / 1024 = 200 MiB. The result is 0 when the field is missing.
double status_mib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::strtod(line.c_str() + field.size(), nullptr) / 1024;
    return 0;
}

}  // namespace

double rss_mib() {
    return status_mib("VmRSS:");
}

double peak_rss_mib() {
    return status_mib("VmHWM:");
}

void reset_peak_rss() {
    // Memory is trimmed first, so the new peak starts from the smaller resident size.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // 5: the peak starts again from now
}

}  // namespace morvale::bench
