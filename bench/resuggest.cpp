// The re-suggestion that follows every client change and remembered review: every untouched
// pending entry of the store is matched again against 100 clients of 10 aliases each and 200
// remembered choices, and written back in one transaction, in a real SQLite file.
// A third of the titles hit an alias, a third a remembered choice, a third nothing.
//
//   build/bench/bench-resuggest
//
// The time per pass must grow linearly with the number of entries (see the BigO lines).
// BM_MatchOnly is the matching's share of a pass, without reading or writing the store.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "actions/review.hpp"
#include "import/matching.hpp"
#include "store_fixture.hpp"

namespace {

// g++ 12 has no std::format.
template <class... Args>
std::string text(const char* format, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

using namespace std::chrono_literals;
using orvik::testing::TestStore;

constexpr int kClients = 100;
constexpr int kAliasesPerClient = 10;
constexpr int kRules = 200;

std::vector<orvik::Client> bench_clients() {
    std::vector<orvik::Client> clients;
    for (int c = 0; c < kClients; ++c) {
        std::vector<std::string> aliases;
        for (int a = 0; a < kAliasesPerClient; ++a) {
            aliases.push_back(text("Projekt %03d-%02d", c, a));
        }
        clients.push_back(orvik::testing::make_client(
            text("client-%03d", c), text("Kund Åkerö %03d", c), std::move(aliases), c % 10 == 9));
    }
    return clients;
}

std::vector<orvik::ExactRule> bench_rules() {
    std::vector<orvik::ExactRule> rules;
    for (int r = 0; r < kRules; ++r) {
        rules.push_back({text("App %d", r % 7), text("Offert %03d – utkast.docx", r),
                         text("client-%03d", r % kClients)});
    }
    return rules;
}

std::vector<orvik::Entry> bench_entries(int count) {
    const orvik::Instant base = orvik::testing::at("2025-10-01T06:00:00Z");
    std::vector<orvik::Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        orvik::Entry e;
        e.id = text("aw:bench:%d:0", i);
        e.start = base + std::chrono::minutes(2 * i);
        e.end = e.start + 2min;
        e.day = orvik::local_day(e.start, "Europe/Stockholm");
        switch (i % 3) {
            case 0:
                e.app = "Chrome";
                e.title = text("Budget – projekt %03d-%02d (Utkast) – Google Chrome", i % kClients,
                               i % kAliasesPerClient);
                break;
            case 1:
                e.app = text("App %d", (i / 3) % kRules % 7);
                e.title = text("OFFERT %03d – UTKAST.DOCX", (i / 3) % kRules);
                break;
            default:
                e.app = "Terminal";
                e.title = text("bash — ~/src/orvik/build — %d × 24", 80 + i % 40);
                break;
        }
        e.matchKind = "unknown";
        e.activity = "work";
        e.billable = true;
        e.status = "pending";
        entries.push_back(std::move(e));
    }
    return entries;
}

void BM_ResuggestPending(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    TestStore store{"2025-11-15T12:00:00Z"};
    store.put(bench_clients());
    store.remember(bench_rules());
    store.put(bench_entries(count));

    for (auto _ : state) {
        const auto result = orvik::resuggest_pending(store.core());
        if (!result) {
            state.SkipWithError(result.error().message_en.c_str());
            break;
        }
    }
    state.SetComplexityN(count);
    state.counters["entries/s"] = benchmark::Counter(static_cast<double>(count),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

// The matching alone, without the store: one matcher for the pass, then every entry.
void BM_MatchOnly(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto clients = bench_clients();
    const auto rules = bench_rules();
    const auto entries = bench_entries(count);
    for (auto _ : state) {
        const orvik::ClientMatcher matcher(clients, rules);
        for (orvik::Entry entry : entries) {
            matcher.suggest(entry);
            benchmark::DoNotOptimize(entry.matchKind);
        }
    }
    state.SetComplexityN(count);
}

BENCHMARK(BM_MatchOnly)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK(BM_ResuggestPending)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
