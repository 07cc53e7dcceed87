// The snapshot action on stores of 1,000, 10,000, 100,000 and 1,000,000 entries over 250 days,
// against its floor: the entries query on the same connection, stepped to the end, each
// payload text read, nothing parsed.
//
//   build/bench/bench-snapshot [--benchmark_filter=...]
//   build/bench/bench-snapshot --sqlite-options [--benchmark_repetitions=3
//       --benchmark_enable_random_interleaving=true]
//
// BM_Snapshot reports ms per snapshot and, timed in turns with it in the same run and for as
// many passes, floor_ms and ratio (snapshot / floor); us_per_entry shows whether it stays
// linear. cpu_ms is a snapshot's CPU time (every thread's), cpu_ratio the ratio in CPU time:
// the steadier figures on a busy machine.
// BM_LoadEntries is one whole load of the table, decoded into records, for comparison.
//
// With --sqlite-options, BM_Snapshot/<option>/<entries> runs instead at 10,000, 100,000 and
// 1,000,000 entries under each way of setting up SQLite's memory below, the stores closed and
// SQLite shut down and set up again between options; with repetitions interleaved at random
// the options take turns, so the machine's drift over the run falls on all of them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench_store.hpp"
#include "orvik/dispatch.hpp"
#include "orvik/open_core.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"

namespace {

using morvale::bench::scan_entries;

const orvik::Instant kFirstDay = orvik::testing::at("2024-01-01T00:00:00Z");
const orvik::Instant kToday = kFirstDay + std::chrono::days(morvale::bench::kDays);

struct Fixture {
    orvik::testing::TempDir dir;
    std::unique_ptr<orvik::Core> core;
};

std::map<int, std::unique_ptr<Fixture>>& fixtures() {
    static std::map<int, std::unique_ptr<Fixture>> made;
    return made;
}

orvik::Core& store(int count) {
    auto& slot = fixtures()[count];
    if (slot) return *slot->core;
    slot = std::make_unique<Fixture>();
    orvik::testing::PinnedClock clock(kToday);
    auto core = orvik::open_core(slot->dir.path(), false, clock.options());
    if (!core) std::abort();
    morvale::bench::fill_store(**core, count, kFirstDay);
    // The store just written is still being flushed to disk (hundreds of megabytes at the
    // biggest size), which would slow whichever pass meets it: it goes to disk first.
    ::sync();
    slot->core = std::move(*core);
    return *slot->core;
}

// SQLite's process-wide memory settings, each applied to SQLite's defaults (the C library's
// allocator, memory statistics on, sorter runs of 250 pages).
struct SqliteOption {
    const char* name;
    void (*apply)();
};

void must(int rc) {
    if (rc != SQLITE_OK) std::abort();
}

// Sorter runs of 64 MiB (in pages of 4 KiB): a year of entries sorts in memory.
constexpr unsigned kSorterPages = 16384;

void small_malloc() {
    must(sqlite3_config(SQLITE_CONFIG_SMALL_MALLOC, 1));
}
void pmasz() {
    must(sqlite3_config(SQLITE_CONFIG_PMASZ, kSorterPages));
}
void memstatus_off() {
    must(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0));
}

const SqliteOption kSqliteOptions[] = {
    {"libc", [] {}},
    {"small_malloc", small_malloc},
    {"pmasz", pmasz},
    {"memstatus_off", memstatus_off},
    {"small_malloc+pmasz",
     [] {
         small_malloc();
         pmasz();
     }},
    {"small_malloc+memstatus_off",
     [] {
         small_malloc();
         memstatus_off();
     }},
    {"pmasz+memstatus_off",
     [] {
         pmasz();
         memstatus_off();
     }},
    {"all_three",
     [] {
         small_malloc();
         pmasz();
         memstatus_off();
     }},
};

// Closes every store, sets SQLite up again with the option and opens the stores again.
void use_sqlite_option(int option) {
    static int current = -1;
    if (option == current) return;
    for (auto& [count, fixture] : fixtures()) fixture->core.reset();
    must(sqlite3_shutdown());
    // No methods: SQLite installs the C library's allocator when it initialises.
    static const sqlite3_mem_methods kDefaultMemory{};
    must(sqlite3_config(SQLITE_CONFIG_MALLOC, &kDefaultMemory));
    must(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1));
    must(sqlite3_config(SQLITE_CONFIG_PMASZ, 250));
    must(sqlite3_config(SQLITE_CONFIG_SMALL_MALLOC, 0));
    kSqliteOptions[option].apply();
    must(sqlite3_initialize());
    orvik::testing::PinnedClock clock(kToday);
    for (auto& [count, fixture] : fixtures()) {
        auto core = orvik::open_store(fixture->dir.path(), false, clock.options());
        if (!core) std::abort();
        fixture->core = std::move(*core);
    }
    current = option;
}

void BM_Snapshot(benchmark::State& state, int option) {
    const int count = static_cast<int>(state.range(0));
    if (option >= 0) use_sqlite_option(option);
    orvik::Core* core = &store(count);
    const orvik::Json payload = {{"day", morvale::bench::middle_day(kFirstDay)}};
    std::size_t day_entries = 0;
    const auto snapshot = [&] {
        auto reply = orvik::dispatch_action(*core, "snapshot", payload);
        if (!reply) std::abort();
        day_entries = reply->at("entries").size();
        benchmark::DoNotOptimize(reply);
    };
    const auto scan = [&] { benchmark::DoNotOptimize(scan_entries(core->db)); };
    // One untimed pass of each first. Then the two take turns at going first: a big sort's
    // spill to temporary files slows the query right after it, whichever that is (at
    // 1,000,000 entries every other pass takes over twice as long), so each side gets as many
    // first places as second ones.
    snapshot();
    scan();
    double snapshot_wall = 0, snapshot_cpu = 0, floor_wall = 0, floor_cpu = 0;
    const auto timed = [](auto work, double& wall, double& cpu) {
        morvale::bench::Timer timer;
        work();
        wall += timer.wall_seconds();
        cpu += timer.cpu_seconds();
        return timer.wall_seconds();
    };
    bool snapshot_first = true;
    for (auto _ : state) {
        if (!snapshot_first) timed(scan, floor_wall, floor_cpu);
        state.SetIterationTime(timed(snapshot, snapshot_wall, snapshot_cpu));
        if (snapshot_first) timed(scan, floor_wall, floor_cpu);
        snapshot_first = !snapshot_first;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["day_entries"] = static_cast<double>(day_entries);
    state.counters["floor_ms"] = floor_wall / iterations * 1e3;
    state.counters["cpu_ms"] = snapshot_cpu / iterations * 1e3;
    state.counters["cpu_ratio"] = snapshot_cpu / floor_cpu;
    state.counters["ratio"] = snapshot_wall / floor_wall;
    state.counters["us_per_entry"] = snapshot_wall / iterations * 1e6 / count;
}

void BM_LoadEntries(benchmark::State& state) {
    orvik::Core& core = store(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto entries = orvik::load_entries(core);
        if (!entries) std::abort();
        benchmark::DoNotOptimize(entries);
    }
}

// An even number of turns at every size, so the snapshot and its floor go first equally often.
void register_sqlite_options() {
    for (int option = 0; option < static_cast<int>(std::size(kSqliteOptions)); ++option) {
        const std::string name = std::string("BM_Snapshot/") + kSqliteOptions[option].name;
        for (const auto& [count, turns] : {std::pair{10'000, 20}, {100'000, 8}, {1'000'000, 2}}) {
            benchmark::RegisterBenchmark(name.c_str(), BM_Snapshot, option)
                ->Arg(count)
                ->Iterations(turns)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    }
}

void register_program_settings() {
    benchmark::RegisterBenchmark("BM_Snapshot", BM_Snapshot, -1)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Arg(100'000)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_Snapshot", BM_Snapshot, -1)
        ->Arg(1'000'000)
        ->Iterations(4)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_LoadEntries", BM_LoadEntries)
        ->Arg(100'000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    bool sqlite_options = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sqlite-options") == 0) {
            sqlite_options = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (sqlite_options) {
        register_sqlite_options();
    } else {
        register_program_settings();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
