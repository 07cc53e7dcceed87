// The CSV export, the private backup and the metrics report of a store of 100,000 entries over 250
// days (with clients, feedback and review time on every day), each against its floor, and the
// memory each export takes.
//
//   build/bench/bench-exports
//
// Counters: content_mib (the file's size); floor_ms, timed right after each export in the same
// run: the entries query stepped to the end with each payload read (the scan), plus writing
// that many bytes into one reserved text (the least that making a file of that size costs);
// ratio (export / floor, summed over the iterations); peak_mib, how far the process's resident
// memory rose during one untimed export above what it held before it, the C library's freed
// memory handed back first (so the sort's buffer counts); peak_ratio (peak_mib / content_mib).
// cpu_ratio is the same ratio in CPU time of every thread, the steadier figure on a busy machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "actions/exports.hpp"
#include "bench_store.hpp"
#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace {

using namespace morvale::bench;

constexpr int kEntries = 100'000;
const orvik::Instant kFirstDay = orvik::testing::at("2024-01-01T00:00:00Z");

// One store for the whole run. The directory object outlives the store's connection (it is
// made first, so it goes last) and takes its files with it at exit.
orvik::Core& big_store() {
    static orvik::testing::TempDir dir;
    static std::unique_ptr<orvik::Core> core = [] {
        orvik::testing::PinnedClock clock(kFirstDay + std::chrono::days(kDays));
        auto opened = orvik::open_core(dir.path(), false, clock.options());
        if (!opened) std::abort();
        fill_store(**opened, kEntries, kFirstDay);
        return std::move(*opened);
    }();
    return *core;
}

// The scan, and as many bytes as the file holds written into one reserved text.
std::size_t floor_pass(orvik::Core& core, std::size_t file_bytes) {
    const std::size_t scanned = scan_entries(core.db);
    std::string out;
    out.reserve(file_bytes);
    static const std::string chunk(4096, 'x');
    while (out.size() + chunk.size() <= file_bytes) out.append(chunk);
    out.append(chunk, 0, file_bytes - out.size());
    benchmark::DoNotOptimize(out.data());
    return scanned + out.size();
}

template <orvik::Result<orvik::Json> (*Build)(orvik::Core&)>
void run_export(benchmark::State& state) {
    orvik::Core& core = big_store();
    double export_wall = 0, export_cpu = 0, floor_wall = 0, floor_cpu = 0;
    std::size_t size = 0;
    // The file's size, or false with the benchmark skipped.
    auto build = [&] {
        auto file = Build(core);
        if (!file) {
            state.SkipWithError(file.error().error_code.c_str());
            return false;
        }
        size = (*file)["content"].get_ref<const std::string&>().size();
        benchmark::DoNotOptimize(size);
        return true;
    };
    reset_peak_rss();
    const double before = rss_mib();
    if (!build()) return;
    const double peak = peak_rss_mib() - before;
    // Each export is followed by its floor, so that on a machine shared with other work both
    // see the same load; the file is freed (inside its timing) before the floor runs.
    for (auto _ : state) {
        morvale::bench::Timer timer;
        if (!build()) return;
        const double wall = timer.wall_seconds();
        export_wall += wall;
        export_cpu += timer.cpu_seconds();
        state.SetIterationTime(wall);

        timer = {};
        benchmark::DoNotOptimize(floor_pass(core, size));
        floor_wall += timer.wall_seconds();
        floor_cpu += timer.cpu_seconds();
    }
    const double content = static_cast<double>(size) / (1024.0 * 1024.0);
    state.counters["content_mib"] = content;
    state.counters["floor_ms"] = floor_wall / static_cast<double>(state.iterations()) * 1e3;
    state.counters["cpu_ratio"] = export_cpu / floor_cpu;
    state.counters["ratio"] = export_wall / floor_wall;
    state.counters["peak_mib"] = peak;
    state.counters["peak_ratio"] = peak / content;
}

// Every approved entry of the store's days.
orvik::Result<orvik::Json> csv_of_everything(orvik::Core& core) {
    return orvik::build_csv_export(core, {{"from", "2024-01-01"}, {"to", "2024-12-31"}});
}

void BM_CsvExport(benchmark::State& state) {
    run_export<csv_of_everything>(state);
}
void BM_MetricsReport(benchmark::State& state) {
    run_export<orvik::build_metrics_report>(state);
}
void BM_PrivateBackup(benchmark::State& state) {
    run_export<orvik::build_private_backup>(state);
}

BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MetricsReport)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PrivateBackup)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
