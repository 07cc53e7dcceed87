// The retention purge of a store of 100,000 entries over 250 days, as it runs at every open,
// settings save and sync, against the floor of reading the entries table (the query stepped to
// the end, each payload read).
//
//   build/bench/bench-purge
//
// BM_PurgeNothingOld: every entry is younger than the retention (the common case at a
// settings save or a sync of a store kept whole). BM_PurgeHalfOld: the older half of the
// entries ended before the cutoff; after the first pass deleted its pending and ignored ones and
// stripped the approved ones, every pass looks at those again (old counts them).
// Counters: floor_ms, timed right after the purge in the same run, ratio, and written, the rows
// a pass changed.
//
// BM_OpenHalfOld: open_core of the half-old store, a reopen like every start after the first
// (its first purge is behind it), against the open of the same file right after it at a time
// when nothing in it is old: floor_ms, ratio, and written, the rows the open changed.

// cpu_ratio is the same ratio in CPU time of every thread, the steadier figure on a busy machine.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>

#include "bench_store.hpp"
#include "orvik/open_core.hpp"
#include "orvik/sqlite.hpp"
#include "store_fixture.hpp"

namespace {

using namespace morvale::bench;

constexpr int kEntries = 100'000;
const orvik::Instant kFirstDay = orvik::testing::at("2024-01-01T00:00:00Z");

struct Fixture {
    orvik::testing::TempDir dir;
    orvik::testing::PinnedClock clock{kFirstDay + std::chrono::days(kDays)};
    std::unique_ptr<orvik::Core> core;
};

// The store with this retention, stored so that a reopen purges by it too.
Fixture& fixture(std::int64_t retention_days) {
    static std::map<std::int64_t, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[retention_days];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    auto core = orvik::open_core(slot->dir.path(), false, slot->clock.options());
    if (!core) std::abort();
    fill_store(**core, kEntries, kFirstDay);
    (*core)->settings.retentionDays = retention_days;
    if (!orvik::store_settings(**core)) std::abort();
    if (!orvik::purge_retention(**core)) std::abort();  // the first pass deletes what it deletes
    slot->core = std::move(*core);
    return *slot;
}

orvik::Core& store(std::int64_t retention_days) {
    return *fixture(retention_days).core;
}

long long count_rows(orvik::Database& db, const char* sql) {
    auto statement = orvik::Statement::prepare(db, sql);
    if (!statement || !statement->step().value_or(false)) std::abort();
    return static_cast<long long>(statement->column_number(0).value_or(-1));
}

void run_purge(benchmark::State& state, std::int64_t retention_days) {
    orvik::Core& core = store(retention_days);
    const long long changes_before = sqlite3_total_changes(core.db.handle());
    morvale::bench::Timer timer;
    for (auto _ : state) {
        const orvik::Status purged = orvik::purge_retention(core);
        if (!purged) {
            state.SkipWithError(purged.error().error_code.c_str());
            return;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double purge_seconds = timer.wall_seconds() / iterations;
    const double measured_cpu = timer.cpu_seconds();
    timer = {};
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        benchmark::DoNotOptimize(scan_entries(core.db));
    const double floor_seconds = timer.wall_seconds() / iterations;
    const double floor_cpu = timer.cpu_seconds();
    const long long written = sqlite3_total_changes(core.db.handle()) - changes_before;

    const auto cutoff =
        orvik::format_instant_offset(kFirstDay + std::chrono::days(kDays - retention_days));
    const std::string old_sql = "SELECT count(*) FROM entries WHERE start < '" + cutoff + "'";
    state.counters["entries"] =
        static_cast<double>(count_rows(core.db, "SELECT count(*) FROM entries"));
    state.counters["old"] = static_cast<double>(count_rows(core.db, old_sql.c_str()));
    state.counters["written"] = static_cast<double>(written) / iterations;
    state.counters["floor_ms"] = floor_seconds * 1e3;
    state.counters["cpu_ratio"] = measured_cpu / floor_cpu;
    state.counters["ratio"] = purge_seconds / floor_seconds;
}

// One open of the store at `clock`'s time, timed from the call to the Core in hand; the rows it
// changed.
long long open_once(Fixture& f, const orvik::testing::PinnedClock& clock, double& wall,
                    double& cpu) {
    morvale::bench::Timer timer;
    auto core = orvik::open_core(f.dir.path(), false, clock.options());
    wall += timer.wall_seconds();
    cpu += timer.cpu_seconds();
    if (!core) std::abort();
    return sqlite3_total_changes((*core)->db.handle());
}

void BM_OpenHalfOld(benchmark::State& state) {
    constexpr std::int64_t kRetention = kDays / 2;
    Fixture& store = fixture(kRetention);
    // The floor opens the very same file at a time when none of its entries is old yet.
    const orvik::testing::PinnedClock nothing_old(kFirstDay + std::chrono::days(kRetention));
    double wall = 0, cpu = 0, floor_wall = 0, floor_cpu = 0;
    long long written = 0;
    // Each open is followed by its floor, so that on a busy machine both see the same load.
    for (auto _ : state) {
        const double before = wall;
        written = open_once(store, store.clock, wall, cpu);
        state.SetIterationTime(wall - before);
        open_once(store, nothing_old, floor_wall, floor_cpu);
    }
    state.counters["written"] = static_cast<double>(written);
    state.counters["floor_ms"] = floor_wall / static_cast<double>(state.iterations()) * 1e3;
    state.counters["cpu_ratio"] = cpu / floor_cpu;
    state.counters["ratio"] = wall / floor_wall;
}

void BM_PurgeNothingOld(benchmark::State& state) {
    run_purge(state, 10 * kDays);
}
void BM_PurgeHalfOld(benchmark::State& state) {
    run_purge(state, kDays / 2);
}

BENCHMARK(BM_PurgeNothingOld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PurgeHalfOld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenHalfOld)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
