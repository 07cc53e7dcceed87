// Reading ActivityWatch event bodies: the four bodies of a full import pass of two busy days
// (each close to 50,000 events, as the stand-in server writes them), read by the import's
// event reader, against simdjson's on-demand reader walking the same bodies and looking at
// every value the import uses (the id's text, the timestamp, the duration, and the app, title
// and status of the data) without keeping any of it.
//
//   build/bench/bench-events
//
// BM_ReadEvents reports ms for the four bodies and, timed right after it in the same run and
// for as many passes, floor_ms and ratio (reader / floor). simdjson's on-demand reader is
// compiled into the program for the machine it is built on (-march=native), its fastest form.

// cpu_ratio is the same ratio in this thread's CPU time, the steadier figure on a busy machine.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "fake_activitywatch.hpp"
#include "import/body_reader.hpp"
#include "orvik/http.hpp"
#include "synthetic_activity.hpp"
#include "store_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using orvik::testing::at;

constexpr const char* kWindow = "aw-watcher-window_studio";
constexpr const char* kAfk = "aw-watcher-afk_studio";
constexpr std::size_t kEventsPerKind = 74'000;

// The bodies of the pass's four day requests: each day's request reaches back a day.
const std::vector<std::string>& bodies() {
    static const std::vector<std::string> all = [] {
        const orvik::Instant from = at("2025-02-27T23:00:00Z");
        const orvik::Instant now = at("2025-03-02T22:59:00Z");
        orvik::testing::FakeActivityWatch server;
        const auto activity = orvik::testing::synthetic_activity(from, now, kEventsPerKind);
        server.add_bucket({kWindow, "currentwindow", "studio", activity.windows});
        server.add_bucket({kAfk, "afkstatus", "studio", activity.afks});
        orvik::HttpClient http("127.0.0.1", server.port());
        std::vector<std::string> out;
        for (const char* day : {"2025-03-01", "2025-03-02"}) {
            const auto bounds = orvik::day_bounds(day, "Europe/Stockholm").value();
            for (const char* bucket : {kWindow, kAfk}) {
                auto reply =
                    http.get("/api/0/buckets/" + http.escape_segment(bucket) + "/events",
                             {{"start", orvik::format_instant_offset(bounds.start - 24h)},
                              {"end", orvik::format_instant_offset(bounds.end)},
                              {"limit", "50001"}});
                if (!reply || reply->status != 200) std::abort();
                // As the import keeps a body: with room for the reader's padding behind it.
                reply->body.reserve(reply->body.size() + simdjson::SIMDJSON_PADDING);
                out.push_back(std::move(reply->body));
            }
        }
        return out;
    }();
    return all;
}

// simdjson on-demand over one body: every event's values, looked at and dropped.
std::size_t simdjson_pass(simdjson::ondemand::parser& parser, const simdjson::padded_string& body) {
    std::size_t seen = 0;
    simdjson::ondemand::document doc = parser.iterate(body);
    for (simdjson::ondemand::object event : doc.get_array()) {
        for (simdjson::ondemand::field field : event) {
            const std::string_view key = field.unescaped_key().value();
            if (key == "id") {
                seen += field.value().raw_json_token().size();
            } else if (key == "timestamp") {
                seen += field.value().get_string().value().size();
            } else if (key == "duration") {
                seen += static_cast<std::size_t>(field.value().get_double().value());
            } else if (key == "data") {
                for (simdjson::ondemand::field member : field.value().get_object()) {
                    const std::string_view name = member.unescaped_key().value();
                    if (name == "app" || name == "title" || name == "status")
                        seen += member.value().get_string().value().size();
                }
            }
        }
    }
    return seen;
}

void BM_ReadEvents(benchmark::State& state) {
    const auto& texts = bodies();
    std::size_t events = 0, bytes = 0;
    for (const std::string& body : texts) bytes += body.size();
    morvale::bench::Timer timer;
    for (auto _ : state) {
        events = 0;
        for (const std::string& body : texts) {
            auto read = orvik::read_events(body);
            if (!read) {
                state.SkipWithError("a body was refused");
                return;
            }
            events += read->size();
            benchmark::DoNotOptimize(read);
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double reader_seconds = timer.wall_seconds() / iterations;
    const double measured_cpu = timer.cpu_seconds();

    std::vector<simdjson::padded_string> padded;
    for (const std::string& body : texts) padded.emplace_back(body);
    simdjson::ondemand::parser parser;
    timer = {};
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        for (const auto& body : padded) benchmark::DoNotOptimize(simdjson_pass(parser, body));
    const double floor_seconds = timer.wall_seconds() / iterations;
    const double floor_cpu = timer.cpu_seconds();

    state.counters["events"] = static_cast<double>(events);
    state.counters["body_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["floor_ms"] = floor_seconds * 1e3;
    state.counters["cpu_ratio"] = measured_cpu / floor_cpu;
    state.counters["ratio"] = reader_seconds / floor_seconds;
}
BENCHMARK(BM_ReadEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
