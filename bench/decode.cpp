// Reading and writing 100,000 entry payloads, against merely stepping the rows or copying
// the texts: the store loads every entry for a snapshot, so the reader must stay close to
// the cost of SQLite itself.
//
//   build/bench/bench-decode --benchmark_min_time=1
//
// Compare BM_StepRows (step "SELECT payload FROM entries ORDER BY start,id", read each text)
// with BM_StepRowsAndDecode (the same, decoding each text into an Entry and keeping it) and
// BM_StepRowsAndCopy (keeping a copy of each text instead). The table lives in memory; the
// sort spills to SQLite's temporary files as it does for the real store.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_forms.hpp"

namespace {

using namespace std::chrono_literals;

// Row count shared by every benchmark: items processed are iterations times this, and the keeping
// benchmarks clear their vectors on reaching it, so it must equal the number of rows the table
// holds.
constexpr int kEntries = 100'000;

// Every field is derived from the index i alone, so each run builds the same entries; the modulo
// cycles of 2, 3, 4, 5, 6, 7, 11 and 13 vary which optional fields are set from entry to entry.
std::vector<orvik::Entry> make_entries() {
    const char* apps[] = {"Code", "Firefox", "Slack", "Terminal", "Microsoft Outlook", "Finder"};
    const char* titles[] = {
        "json_forms.cpp — orvik — Visual Studio Code",
        "Pull request #1284: Fix the day bounds at the DST change · morvale/orvik — Mozilla "
        "Firefox",
        "acme-projekt | Acme AB – Slack",
        "~/src/orvik: ninja -C build",
        "Inkorg – anna.svensson@example.se — Offert för Q3 \"Kund & Co\"",
        "Dokument",
    };
    const char* clients[] = {"acme", "internal", "nordsjo", "fjord-konsult"};
    std::vector<orvik::Entry> out;
    out.reserve(kEntries);
    const orvik::Instant base = orvik::parse_instant("2024-01-01T07:00:00Z").value();
    for (int i = 0; i < kEntries; ++i) {
        orvik::Entry e;
        // 250 entries per day, 137 seconds apart, plus a millisecond part: i = 251 lands on day 1
        // at 137 s plus 287 ms, since 251 * 37 = 9287.
        const int day = i / 250;
        e.start = base + std::chrono::days{day} + std::chrono::seconds{(i % 250) * 137} +
                  std::chrono::milliseconds{(i * 37) % 1000};
        // Durations cycle from 60 to 959 seconds every 900 entries.
        e.end = e.start + std::chrono::seconds{60 + i % 900};
        // Adding 1,000,000 + i keeps every id distinct, as the table's PRIMARY KEY requires.
        e.id = "aw:" + std::to_string(1'000'000 + i) + ":" + orvik::format_instant(e.start);
        e.day = orvik::local_day(e.start, "Europe/Stockholm");
        e.app = apps[i % 6];
        e.title = titles[(i / 3) % 6];
        // Entries with i % 4 == 0 keep the default clientId; entries with i % 3 == 0 keep the
        // default suggestedClientId.
        if (i % 4 != 0) e.clientId = clients[i % 4];
        if (i % 3 != 0) e.suggestedClientId = clients[(i + 1) % 4];
        e.matchKind = i % 3 == 0 ? "unknown" : "alias";
        e.matchEvidence = i % 3 == 0 ? "" : "acme";
        e.description = i % 5 == 0 ? "Granskning av offert" : "";
        e.activity = "work";
        e.billable = i % 2 == 0;
        e.status = i % 7 == 0 ? "approved" : "pending";
        e.edited = i % 11 == 0;
        e.groupBreak = i % 13 == 0;
        out.push_back(std::move(e));
    }
    return out;
}

// A function-local static, built on the first call only; later calls return the same vector.
const std::vector<orvik::Entry>& entries() {
    static const std::vector<orvik::Entry> all = make_entries();
    return all;
}

// Encoded in the order of entries(), so payloads()[i] is the payload of entries()[i], which
// database() relies on when it binds both for one row.
const std::vector<std::string>& payloads() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const auto& e : entries()) out.push_back(orvik::encode_entry(e).value());
        return out;
    }();
    return all;
}

// Opens the in-memory table once. The schema script ends in BEGIN and COMMIT follows the loop, so
// all 100,000 inserts share one transaction instead of committing one by one.
sqlite3* database() {
    static sqlite3* db = [] {
        sqlite3* handle = nullptr;
        sqlite3_open(":memory:", &handle);
        sqlite3_exec(handle,
                     "CREATE TABLE entries (id TEXT PRIMARY KEY, day TEXT NOT NULL, start TEXT NOT "
                     "NULL, payload TEXT NOT NULL);"
                     "CREATE INDEX entries_day ON entries(day,start);BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle, "INSERT INTO entries(id,day,start,payload) VALUES(?1,?2,?3,?4)",
                           -1, &insert, nullptr);
        for (std::size_t i = 0; i < entries().size(); ++i) {
            const auto& e = entries()[i];
            // start is stored as text, so ORDER BY start,id sorts these strings, with id breaking
            // ties.
            const std::string start = orvik::format_instant_offset(e.start);
            // SQLITE_TRANSIENT makes SQLite copy each value at bind time, so the temporary start
            // string and the other buffers need not outlive the call.
            sqlite3_bind_text(insert, 1, e.id.data(), static_cast<int>(e.id.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, e.day.data(), static_cast<int>(e.day.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, start.data(), static_cast<int>(start.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, payloads()[i].data(),
                              static_cast<int>(payloads()[i].size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // Reset lets the one prepared insert run again for the next row; all four parameters
            // are bound anew each time.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        return handle;
    }();
    return db;
}

// The query is prepared once, outside the timed loop. Each iteration steps all rows, hands each
// payload to on_row, then resets the statement so the next iteration starts again at the first
// row.
template <class OnRow>
void step_rows(benchmark::State& state, OnRow on_row) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(database(), "SELECT payload FROM entries ORDER BY start,id", -1, &select,
                       nullptr);
    for (auto _ : state) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            // The text pointer stays valid only until the next step or reset, so on_row must copy
            // anything it keeps. The size comes from sqlite3_column_bytes, called after
            // sqlite3_column_text as SQLite asks, not from strlen.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(select, 0));
            on_row(std::string_view(text, size));
        }
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    // Counting rows as items makes the rates comparable across benchmarks whatever they do per
    // row.
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_StepRows(benchmark::State& state) {
    std::size_t bytes = 0;
    // The sum gives reading each row a result the compiler must keep.
    step_rows(state, [&](std::string_view text) { bytes += text.size(); });
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_StepRows)->Unit(benchmark::kMillisecond);

// What a load of the whole table does: keep every decoded entry until the last row.
void BM_StepRowsAndDecode(benchmark::State& state) {
    std::vector<orvik::Entry> loaded;
    loaded.reserve(kEntries);
    step_rows(state, [&](std::string_view text) {
        auto entry = orvik::decode_entry(text);
        // A payload that fails to decode ends the run instead of timing a partial pass.
        if (!entry) std::abort();
        loaded.push_back(std::move(*entry));
        // Clearing at exactly kEntries happens on the last row of each pass. Every entry is held
        // until then, the freeing is timed, and the reserved capacity is reused.
        if (loaded.size() == kEntries) loaded.clear();
    });
}
BENCHMARK(BM_StepRowsAndDecode)->Unit(benchmark::kMillisecond);

// The least any loader does: keep a copy of every text.
void BM_StepRowsAndCopy(benchmark::State& state) {
    std::vector<std::string> loaded;
    loaded.reserve(kEntries);
    step_rows(state, [&](std::string_view text) {
        // Each row makes a std::string from the view, with its own buffer.
        loaded.emplace_back(text);
        if (loaded.size() == kEntries) loaded.clear();
    });
}
BENCHMARK(BM_StepRowsAndCopy)->Unit(benchmark::kMillisecond);

// The reader's own cost, without holding 100,000 entries at once.
void BM_StepRowsAndDecodeDiscard(benchmark::State& state) {
    step_rows(state, [&](std::string_view text) {
        auto entry = orvik::decode_entry(text);
        if (!entry) std::abort();
        // Keeps the decode from being dropped; each entry dies when the call returns, so at most
        // one is alive.
        benchmark::DoNotOptimize(entry);
    });
}
BENCHMARK(BM_StepRowsAndDecodeDiscard)->Unit(benchmark::kMillisecond);

// Without SQLite: copying the texts, decoding them, encoding the entries.
void BM_CopyTexts(benchmark::State& state) {
    // After the first pass, assign reuses each string's buffer, so later iterations time copying
    // bytes rather than allocating.
    std::vector<std::string> copies(kEntries);
    for (auto _ : state) {
        for (std::size_t i = 0; i < payloads().size(); ++i) copies[i].assign(payloads()[i]);
        // Makes the copies count as written memory so they are not optimised away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CopyTexts)->Unit(benchmark::kMillisecond);

void BM_DecodeEntries(benchmark::State& state) {
    std::vector<orvik::Entry> loaded;
    loaded.reserve(kEntries);
    for (auto _ : state) {
        // Cleared at the start of each pass, so the vector holds one pass's entries while keeping
        // its capacity.
        loaded.clear();
        for (const auto& text : payloads()) loaded.push_back(orvik::decode_entry(text).value());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DecodeEntries)->Unit(benchmark::kMillisecond);

// What the snapshot, the report and the purge read of every row.
void BM_DecodeOutlines(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : payloads()) {
            auto outline = orvik::decode_entry_outline(text);
            if (!outline) std::abort();
            benchmark::DoNotOptimize(outline);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DecodeOutlines)->Unit(benchmark::kMillisecond);

void BM_EncodeEntries(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The entries come from the static vector, so only the encoding is timed; summing sizes
        // keeps its results in use.
        for (const auto& e : entries()) bytes += orvik::encode_entry(e).value().size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_EncodeEntries)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which reads flags such as --benchmark_min_time and runs the registered
// benchmarks.
BENCHMARK_MAIN();
