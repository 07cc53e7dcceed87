// build_segments on one busy day: n window events and n AFK events (n = 12,500, 25,000,
// 50,000), with a settled entry (5 to 30 s) for every fiftieth window event scattered through the day, three
// import windows and the default privacy filters. The growth must stay close to n log n:
// compare the three times (Google Benchmark also fits the curve, see "BigO").
//
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVALE_BUILD_SHELL=OFF
//   cmake --build build-release --target bench-segments && build-release/bench/bench-segments

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "import/segments.hpp"
#include "synthetic_activity.hpp"
#include "store_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using orvik::Entry;
using orvik::Event;
using orvik::Instant;

struct Day {
    std::vector<Event> windows;
    std::vector<Event> afks;
    std::vector<Entry> settled;
    orvik::Settings settings = orvik::default_settings();
    Instant start, end, now;
};

Day busy_day(std::size_t n) {
    Day day;
    day.start = orvik::testing::at("2025-03-01T23:00:00Z");
    day.end = orvik::testing::at("2025-03-02T23:00:00Z");
    day.now = day.end + 1h;
    const auto activity = orvik::testing::synthetic_activity(day.start, day.end, n);
    day.windows = orvik::testing::to_events(activity.windows);
    day.afks = orvik::testing::to_events(activity.afks);
    day.settings.importWindows = {{day.start - 24h, day.start + 9h},
                                  {day.start + 9h, day.start + 14h},
                                  {day.start + 15h, std::nullopt}};

    std::mt19937 random(7);
    const auto day_ms = std::chrono::duration_cast<std::chrono::milliseconds>(day.end - day.start);
    for (std::size_t i = 0; i < n / 50; ++i) {
        Entry entry;
        entry.id = "settled-" + std::to_string(i);
        entry.day = "2025-03-02";
        entry.start = day.start + std::chrono::milliseconds(random() % day_ms.count());
        entry.end = entry.start + std::chrono::seconds(5 + random() % 25);
        entry.status = i % 3 == 0 ? "approved" : "ignored";
        day.settled.push_back(entry);
    }
    return day;
}

void BM_BuildSegments(benchmark::State& state) {
    const Day day = busy_day(static_cast<std::size_t>(state.range(0)));
    std::size_t made = 0;
    for (auto _ : state) {
        auto entries =
            orvik::build_segments("aw-watcher-window_studio", day.windows, day.afks, day.settings,
                                  "2025-03-02", day.start, day.end, day.now, day.settled);
        made = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(made);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildSegments)
    ->Arg(12'500)
    ->Arg(25'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
