// A full import pass of two busy days from the stand-in ActivityWatch server, and where its
// time goes.
//
// Each day's request covers the day and the day before it, and a day's request may return at
// most 50,000 events. So the busiest two days a pass can import carry about 25,000 events of
// each kind per calendar day: activity from the day before yesterday to now (74,000 window
// and 74,000 AFK events), which makes each of the pass's four event requests return close to
// 50,000 events (the counters say how many exactly).
//
//   BM_SyncPass   sync_activity on a fresh store, end to end (the store's creation excluded).
//   BM_SyncSplit  the same steps one by one, timed apart: http (every request of the pass,
//                 bodies only, the stand-in's own work included), json (reading the four event
//                 bodies), segments, matching, store (the transaction) and purge.
//
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVALE_BUILD_SHELL=OFF
//   cmake --build build-release --target bench-sync && build-release/bench/bench-sync

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "fake_activitywatch.hpp"
#include "import/body_reader.hpp"
#include "import/matching.hpp"
#include "import/segments.hpp"
#include "orvik/open_core.hpp"
#include "orvik/sqlite.hpp"
#include "orvik/sync.hpp"
#include "store/store.hpp"
#include "synthetic_activity.hpp"
#include "store_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using orvik::Instant;
using orvik::testing::at;

constexpr const char* kWindow = "aw-watcher-window_studio";
constexpr const char* kAfk = "aw-watcher-afk_studio";
constexpr std::size_t kEventsPerKind = 74'000;

const Instant kFrom = at("2025-02-27T23:00:00Z");  // local midnight, the day before yesterday
const Instant kNow = at("2025-03-02T22:59:00Z");   // 23:59 today in Stockholm

orvik::testing::FakeActivityWatch& server() {
    static auto* fake = [] {
        auto* s = new orvik::testing::FakeActivityWatch();
        s->set_hostname("studio");
        const auto activity = orvik::testing::synthetic_activity(kFrom, kNow, kEventsPerKind);
        s->add_bucket({kWindow, "currentwindow", "studio", activity.windows});
        s->add_bucket({kAfk, "afkstatus", "studio", activity.afks});
        return s;
    }();
    return *fake;
}

struct Store {
    orvik::testing::TempDir dir;
    std::unique_ptr<orvik::Core> core;
};

std::unique_ptr<Store> fresh_store() {
    auto store = std::make_unique<Store>();
    orvik::testing::PinnedClock clock(kNow);
    orvik::CoreOptions options = clock.options();
    options.activitywatch_port = server().port();
    auto core = orvik::open_core(store->dir.path(), false, options);
    if (!core) std::abort();
    store->core = std::move(*core);
    orvik::Core& c = *store->core;
    // Import switched on at midnight yesterday: the pass imports yesterday and today.
    c.settings.importEnabled = true;
    c.settings.importWindows = {{at("2025-02-28T23:00:00Z"), std::nullopt}};
    c.settings.bucketId = kWindow;
    for (int i = 0; i < 20; ++i)
        c.settings.exactRules.push_back(
            {"Numbers", "Budget " + std::to_string(2000 + i), i % 2 ? "acme" : "fjord"});
    if (!orvik::store_settings(c)) std::abort();
    for (const orvik::Client& client : orvik::testing::synthetic_clients()) {
        if (!orvik::insert_client(c.db, client)) std::abort();
    }
    return store;
}

void BM_SyncPass(benchmark::State& state) {
    server();
    std::uint64_t imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = fresh_store();
        state.ResumeTiming();
        const orvik::Status passed = orvik::sync_activity(*store->core);
        if (!passed) {
            state.SkipWithError(passed.error().error_code.c_str());
            break;
        }
        imported = store->core->connector.lastImportCount;
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(imported);
}
BENCHMARK(BM_SyncPass)->Unit(benchmark::kMillisecond)->Iterations(3);

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void BM_SyncSplit(benchmark::State& state) {
    server();
    double http = 0, json = 0, segments = 0, matching = 0, transaction = 0, purge = 0;
    double events_per_request = 0;
    std::size_t entries_made = 0;
    const std::vector<std::string> days = {"2025-03-01", "2025-03-02"};
    for (auto _ : state) {
        state.PauseTiming();
        auto store = fresh_store();
        orvik::Core& core = *store->core;
        state.ResumeTiming();

        // http: the pass's requests, bodies only.
        auto t = Clock::now();
        for (int listing = 0; listing < 2; ++listing) {
            if (!core.http->get("/api/0/info") || !core.http->get("/api/0/buckets/")) std::abort();
        }
        for (const char* bucket : {kWindow, kAfk})
            if (!core.http->get("/api/0/buckets/" + core.http->escape_segment(bucket) + "/events",
                                {{"limit", "1"}}))
                std::abort();
        std::vector<std::string> bodies;
        std::vector<orvik::DayBounds> bounds;
        for (const std::string& day : days) {
            bounds.push_back(orvik::day_bounds(day, "Europe/Stockholm").value());
            for (const char* bucket : {kWindow, kAfk}) {
                auto reply = core.http->get(
                    "/api/0/buckets/" + core.http->escape_segment(bucket) + "/events",
                    {{"start", orvik::format_instant_offset(bounds.back().start - 24h)},
                     {"end", orvik::format_instant_offset(bounds.back().end)},
                     {"limit", "50001"}});
                if (!reply) std::abort();
                bodies.push_back(std::move(reply->body));
            }
        }
        http += ms_since(t);

        t = Clock::now();
        std::vector<std::vector<orvik::Event>> events;
        for (const std::string& body : bodies) events.push_back(orvik::read_events(body).value());
        json += ms_since(t);
        events_per_request = 0;
        for (const auto& list : events) events_per_request += static_cast<double>(list.size()) / 4;

        t = Clock::now();
        std::vector<orvik::Entry> made;
        for (std::size_t d = 0; d < days.size(); ++d) {
            auto day =
                orvik::build_segments(kWindow, events[2 * d], events[2 * d + 1], core.settings,
                                      days[d], bounds[d].start, bounds[d].end, kNow, {});
            made.insert(made.end(), day.begin(), day.end());
        }
        segments += ms_since(t);

        t = Clock::now();
        const auto clients = orvik::load_clients(core).value();
        const orvik::ClientMatcher matcher(clients, core.settings.exactRules);
        for (orvik::Entry& entry : made) matcher.suggest(entry);
        matching += ms_since(t);

        t = Clock::now();
        {
            auto tx = orvik::Transaction::begin(core.db).value();
            for (const orvik::Entry& entry : made)
                if (!orvik::save_entry(core.db, entry)) std::abort();
            orvik::Settings after = core.settings;
            after.lastSyncAt = kNow;
            if (!orvik::write_settings_row(core.db, orvik::encode_settings(after).value()) ||
                !tx.commit())
                std::abort();
        }
        transaction += ms_since(t);

        t = Clock::now();
        if (!orvik::purge_retention(core)) std::abort();
        purge += ms_since(t);
        entries_made = made.size();

        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["http_ms"] = Counter(http, Counter::kAvgIterations);
    state.counters["json_ms"] = Counter(json, Counter::kAvgIterations);
    state.counters["segments_ms"] = Counter(segments, Counter::kAvgIterations);
    state.counters["matching_ms"] = Counter(matching, Counter::kAvgIterations);
    state.counters["store_ms"] = Counter(transaction, Counter::kAvgIterations);
    state.counters["purge_ms"] = Counter(purge, Counter::kAvgIterations);
    state.counters["events_per_request"] = events_per_request;
    state.counters["entries"] = static_cast<double>(entries_made);
}
BENCHMARK(BM_SyncSplit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
