// Reading one big reply body from the stand-in ActivityWatch server on loopback: the store's
// HTTP client against its floor, a bare libcurl handle on the same server that only counts the
// bytes it is given (what `curl -o /dev/null` does). Both pay the same server; the difference
// is what the client does with the body.
//
//   BM_Client/<bytes>  HttpClient::get, the body held as the import holds it
//   BM_Floor/<bytes>   libcurl alone, nothing kept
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

std::size_t count_bytes(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

void BM_Floor(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server(bytes).port()) + "/api/0/info";
    CURL* curl = curl_easy_init();
    std::size_t got = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &count_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&got));
    for (auto _ : state) {
        got = 0;
        if (curl_easy_perform(curl) != CURLE_OK || got != bytes) std::abort();
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

constexpr std::int64_t kTenMegabytes = 10'000'000;
constexpr auto kCap = static_cast<std::int64_t>(orvik::kMaxReplyBytes);

BENCHMARK(BM_Client)->Arg(kTenMegabytes)->Arg(kCap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Arg(kTenMegabytes)->Arg(kCap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
