// Reading one big reply body from the stand-in ActivityWatch server on loopback: the store's
// HTTP client against its floor, a bare libcurl handle on the same server that only counts the
// bytes it is given (what `curl -o /dev/null` does). Both pay the same server; the difference
// is what the client does with the body.
//
//   BM_Client/<bytes>  HttpClient::get, the body held as the import holds it
//   BM_Floor/<bytes>   libcurl alone, nothing kept
//   BM_Kept/<bytes>    libcurl appending to a string reserved whole before the transfer: the
//                      least any client that keeps the body pays, new memory included
//
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVALE_BUILD_SHELL=OFF
//   cmake --build build-release --target bench-http && build-release/bench/bench-http

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include "fake_activitywatch.hpp"
#include "orvik/http.hpp"

namespace {

using orvik::testing::FakeActivityWatch;
using orvik::testing::FakeReply;

FakeActivityWatch& server(std::size_t bytes) {
    static FakeActivityWatch fake;
    FakeReply reply{200, "[]", {}, false};
    reply.trailing_spaces = bytes - 2;
    fake.set_override([reply](const orvik::testing::FakeRequest&) { return reply; });
    return fake;
}

void BM_Client(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    orvik::HttpClient http("127.0.0.1", server(bytes).port());
    for (auto _ : state) {
        auto reply = http.get("/api/0/info");
        if (!reply || reply->body.size() != bytes) std::abort();
        benchmark::DoNotOptimize(reply->body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

struct Sink {
    std::size_t total = 0;
    std::string* kept = nullptr;
};

std::size_t take_bytes(char* data, std::size_t size, std::size_t count, void* target) {
    auto& sink = *static_cast<Sink*>(target);
    sink.total += size * count;
    if (sink.kept) sink.kept->append(data, size * count);
    return size * count;
}

void curl_floor(benchmark::State& state, bool keep) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server(bytes).port()) + "/api/0/info";
    CURL* curl = curl_easy_init();
    Sink sink;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &take_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    for (auto _ : state) {
        std::string body;
        if (keep) body.reserve(bytes);
        sink = Sink{0, keep ? &body : nullptr};
        if (curl_easy_perform(curl) != CURLE_OK || sink.total != bytes) std::abort();
        benchmark::DoNotOptimize(body.data());
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Floor(benchmark::State& state) {
    curl_floor(state, false);
}

void BM_Kept(benchmark::State& state) {
    curl_floor(state, true);
}

constexpr std::int64_t kTenMegabytes = 10'000'000;
constexpr auto kCap = static_cast<std::int64_t>(orvik::kMaxReplyBytes);

BENCHMARK(BM_Client)->Arg(kTenMegabytes)->Arg(kCap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Arg(kTenMegabytes)->Arg(kCap)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Kept)->Arg(kTenMegabytes)->Arg(kCap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
