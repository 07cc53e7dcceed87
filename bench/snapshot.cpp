// The snapshot action on stores of 1,000, 10,000, 100,000 and 1,000,000 entries over 250 days,
// against its floor: the entries query on the same connection, stepped to the end, each
// payload text read, nothing parsed.
//
//   build/bench/bench-snapshot [--benchmark_filter=...]
//
// BM_Snapshot reports ms per snapshot and, timed right after it in the same run and for as many
// passes, floor_ms and ratio (snapshot / floor); us_per_entry shows whether it stays linear.
// BM_LoadEntries is one whole load of the table, decoded into records, for comparison.

// cpu_ratio is the same ratio in CPU time of every thread, the steadier figure on a busy machine.
#include <benchmark/benchmark.h>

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
    slot->core = std::move(*core);
    return *slot->core;
}

void BM_Snapshot(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    orvik::Core& core = store(count);
    const orvik::Json payload = {{"day", morvale::bench::middle_day(kFirstDay)}};
    std::size_t day_entries = 0;
    morvale::bench::Timer timer;
    for (auto _ : state) {
        auto reply = orvik::dispatch_action(core, "snapshot", payload);
        if (!reply) {
            state.SkipWithError(reply.error().error_code.c_str());
            return;
        }
        day_entries = reply->at("entries").size();
        benchmark::DoNotOptimize(reply);
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double snapshot_seconds = timer.wall_seconds() / iterations;

    const double measured_cpu = timer.cpu_seconds();
    timer = {};
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        benchmark::DoNotOptimize(scan_entries(core.db));
    const double floor_seconds = timer.wall_seconds() / iterations;
    const double floor_cpu = timer.cpu_seconds();

    state.counters["day_entries"] = static_cast<double>(day_entries);
    state.counters["floor_ms"] = floor_seconds * 1e3;
    state.counters["cpu_ratio"] = measured_cpu / floor_cpu;
    state.counters["ratio"] = snapshot_seconds / floor_seconds;
    state.counters["us_per_entry"] = snapshot_seconds * 1e6 / count;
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
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadEntries)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
