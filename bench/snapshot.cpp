// The snapshot action on stores of 1,000, 10,000 and 100,000 entries over 250 days, against
// its floor: the entries query stepped to the end, each payload text read, nothing parsed.
//
//   build/bench/bench-snapshot [--benchmark_filter=...]
//
// BM_Snapshot reports ms per snapshot and, timed right after it in the same run and for as many
// passes, floor_ms and ratio (snapshot / floor). BM_Floor times the floor on its own as well.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>

#include "orvik/dispatch.hpp"
#include "orvik/open_core.hpp"
#include "store/store.hpp"
#include "temp_store.hpp"

namespace {

using orvik::Core;
using orvik::Entry;
using orvik::Instant;

constexpr int kDays = 250;
const Instant kFirstDay = orvik::testing::at("2024-01-01T00:00:00Z");
const Instant kNow = kFirstDay + std::chrono::days(kDays);

// Window titles as they come: mixed lengths, punctuation and some non-ASCII.
std::string title_for(std::mt19937& random) {
    static const char* const kParts[] = {
        "Re: Kvartalsrapport Q3 – utkast",   "Inbox (1 204) – anna@example.se",
        "orvik/src/store.cpp — Morvale",     "Möte: Planering för Åkerlund & Söner",
        "Pull request #482: Fix day bounds", "Google Docs – Offert Nordvik AB",
        "Slack | #kund-fjällräven | Kund",   "Jira: MOR-1312 Snapshot blir långsam",
        "Zoom Meeting — Weekly sync",        "Figma – Designsystem v2 (ändrad)",
        "Budget 2025.xlsx — Excel",          "日本語のタイトル — テスト",
    };
    std::uniform_int_distribution<int> pick(0, std::size(kParts) - 1);
    std::uniform_int_distribution<std::size_t> length(40, 120);
    const std::size_t wanted = length(random);
    std::string title;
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

Entry make_entry(std::mt19937& random, int index, int count) {
    static const char* const kApps[] = {"Code", "Firefox", "Slack", "Mail", "zoom.us", "Excel"};
    static const char* const kClients[] = {"acme", "nordvik", "fjallraven", "internal"};
    static const char* const kStatuses[] = {"pending",  "pending",  "approved",
                                            "approved", "approved", "ignored"};
    const int per_day = std::max(1, count / kDays);
    const int day = std::min(index / per_day, kDays - 1);
    const auto day_start = kFirstDay + std::chrono::days(day) + std::chrono::hours(7);
    const auto slot = std::chrono::seconds(36'000 / per_day);

    Entry entry;
    entry.id = "aw:aw-watcher-window_host:" + std::to_string(1'000'000 + index) + ":" +
               std::to_string(index);
    entry.start = day_start + slot * (index % per_day);
    entry.end = entry.start + slot - std::chrono::seconds(1);
    entry.day = orvik::local_day(entry.start, "Europe/Stockholm");
    entry.app = kApps[random() % std::size(kApps)];
    entry.title = title_for(random);
    if (random() % 4 != 0) entry.suggestedClientId = kClients[random() % std::size(kClients)];
    entry.status = kStatuses[random() % std::size(kStatuses)];
    if (entry.status == "approved") entry.clientId = entry.suggestedClientId.value_or("internal");
    entry.matchKind = entry.suggestedClientId ? "alias" : "unknown";
    entry.matchEvidence = entry.suggestedClientId ? "acme" : "";
    entry.description = random() % 3 == 0 ? "Granskning av offert" : "";
    entry.activity = "work";
    entry.billable = random() % 2 == 0;
    return entry;
}

struct Fixture {
    orvik::testing::TempDir dir;
    std::unique_ptr<Core> core;
    std::string day;  // a day in the middle, with its share of entries
};

Fixture& fixture(int count) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[count];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    orvik::testing::PinnedClock clock(kNow);
    auto core = orvik::open_core(slot->dir.path(), false, clock.options());
    if (!core) std::abort();
    // Keep every entry whole: the measurement is of a store that holds its whole history.
    (*core)->settings.retentionDays = 10 * kDays;
    if (!orvik::store_settings(**core)) std::abort();
    std::mt19937 random(42);
    {
        auto transaction = orvik::Transaction::begin((*core)->db);
        if (!transaction) std::abort();
        for (int i = 0; i < count; ++i)
            if (!orvik::save_entry((*core)->db, make_entry(random, i, count))) std::abort();
        if (!transaction->commit()) std::abort();
    }
    slot->day = orvik::local_day(kFirstDay + std::chrono::days(kDays / 2) + std::chrono::hours(12),
                                 "Europe/Stockholm");
    slot->core = std::move(*core);
    return *slot;
}

// The same query the snapshot's load runs, each payload read as text and nothing more.
std::size_t floor_pass(Core& core) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(core.db.handle(), "SELECT payload FROM entries ORDER BY start,id", -1,
                           &statement, nullptr) != SQLITE_OK)
        std::abort();
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
        benchmark::DoNotOptimize(text);
    }
    sqlite3_finalize(statement);
    return bytes;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Snapshot(benchmark::State& state) {
    auto& f = fixture(static_cast<int>(state.range(0)));
    const orvik::Json payload = {{"day", f.day}};
    std::size_t day_entries = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto reply = orvik::dispatch_action(*f.core, "snapshot", payload);
        if (!reply) {
            state.SkipWithError(reply.error().error_code.c_str());
            return;
        }
        day_entries = reply->at("entries").size();
        benchmark::DoNotOptimize(reply);
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double snapshot_seconds = seconds_since(start) / iterations;

    start = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        benchmark::DoNotOptimize(floor_pass(*f.core));
    const double floor_seconds = seconds_since(start) / iterations;

    state.counters["day_entries"] = static_cast<double>(day_entries);
    state.counters["floor_ms"] = floor_seconds * 1e3;
    state.counters["ratio"] = snapshot_seconds / floor_seconds;
}

void BM_Floor(benchmark::State& state) {
    auto& f = fixture(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) bytes = floor_pass(*f.core);
    state.counters["payload_MB"] = static_cast<double>(bytes) / 1e6;
}

// Where a snapshot's time goes: one whole load of the entries table, decoded into records.
void BM_LoadEntries(benchmark::State& state) {
    auto& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto entries = orvik::load_entries(*f.core);
        if (!entries) std::abort();
        benchmark::DoNotOptimize(entries);
    }
}

BENCHMARK(BM_Snapshot)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadEntries)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Floor)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
