// The snapshot action on stores of 1,000, 10,000, 100,000 and 1,000,000 entries over 250 days,
// against its floor: the entries query on the same connection, stepped to the end, each
// payload text read, nothing parsed.
//
//   build/bench/bench-snapshot [--benchmark_filter=...]
//
// BM_Snapshot reports ms per snapshot and, timed in turns with it in the same run and for as
// many passes, floor_ms and ratio (snapshot / floor); us_per_entry shows whether it stays
// linear.
// BM_LoadEntries is one whole load of the table, decoded into records, for comparison.

// cpu_ratio is the same ratio in CPU time of every thread, the steadier figure on a busy machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>

#include "bench_store.hpp"
#include "orvik/dispatch.hpp"
#include "orvik/open_core.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"

namespace {

using morvale::bench::scan_entries;

const orvik::Instant kFirstDay = orvik::testing::at("2024-01-01T00:00:00Z");

struct Fixture {
    orvik::testing::TempDir dir;
    std::unique_ptr<orvik::Core> core;
};

orvik::Core& store(int count) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[count];
    if (slot) return *slot->core;
    slot = std::make_unique<Fixture>();
    orvik::testing::PinnedClock clock(kFirstDay + std::chrono::days(morvale::bench::kDays));
    auto core = orvik::open_core(slot->dir.path(), false, clock.options());
    if (!core) std::abort();
    morvale::bench::fill_store(**core, count, kFirstDay);
    // The store just written is still being flushed to disk (hundreds of megabytes at the
    // biggest size), which would slow whichever pass meets it: it goes to disk first.
    ::sync();
    slot->core = std::move(*core);
    return *slot->core;
}

void BM_Snapshot(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    orvik::Core& core = store(count);
    const orvik::Json payload = {{"day", morvale::bench::middle_day(kFirstDay)}};
    std::size_t day_entries = 0;
    const auto snapshot = [&] {
        auto reply = orvik::dispatch_action(core, "snapshot", payload);
        if (!reply) std::abort();
        day_entries = reply->at("entries").size();
        benchmark::DoNotOptimize(reply);
    };
    const auto scan = [&] { benchmark::DoNotOptimize(scan_entries(core.db)); };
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

BENCHMARK(BM_Snapshot)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// An even number of turns, so the snapshot and its floor go first equally often.
BENCHMARK(BM_Snapshot)
    ->Arg(1'000'000)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_LoadEntries)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
