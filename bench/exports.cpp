// The private backup and the metrics report of a store of 100,000 entries (about nine years
// of 30 entries a working day, with clients, feedback and review time on every day).
//
// Run: build/bench/bench-exports
// Each benchmark reports its time per export and, as counters, the process's peak resident
// memory before (peak_rss_before_mib: the filled store) and after it ran (peak_rss_mib), and the
// size of the file it made (content_mib). The peak is process-wide and only grows; run one
// benchmark per process for its own peak:
//   build/bench/bench-exports --benchmark_filter=Report
//   build/bench/bench-exports --benchmark_filter=Backup
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "actions/exports.hpp"
#include "base/json_forms.hpp"
#include "orvik/open_core.hpp"
#include "orvik/sqlite.hpp"
#include "store/store.hpp"

namespace {

using namespace orvik;

constexpr int kEntries = 100'000;
constexpr int kEntriesPerDay = 30;
constexpr int kClients = 20;

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

Status fill(Core& core) {
    ORVIK_TRY_ASSIGN(Transaction transaction, Transaction::begin(core.db));
    for (int c = 0; c < kClients; ++c) {
        const std::string id = "client-" + std::to_string(c);
        ORVIK_TRY_ASSIGN(
            std::string payload,
            encode_client({id,
                           "Client " + std::to_string(c),
                           "#b9b2d5",
                           {"Client " + std::to_string(c), "alias" + std::to_string(c)},
                           false}));
        ORVIK_TRY_ASSIGN(
            Statement insert,
            Statement::prepare(core.db, "INSERT INTO clients(id,payload) VALUES(?1,?2)"));
        ORVIK_TRY(insert.bind_text(1, id));
        ORVIK_TRY(insert.bind_text(2, payload));
        ORVIK_TRY(insert.run());
    }
    const auto first_day = std::chrono::sys_days{std::chrono::year{2017} / 1 / 2};
    for (int i = 0; i < kEntries; ++i) {
        const auto date = first_day + std::chrono::days{i / kEntriesPerDay};
        const std::string day = format_day(std::chrono::year_month_day{date});
        Entry entry;
        entry.id = "aw:aw-watcher-window_host:" + std::to_string(i) + ":" + std::to_string(i);
        entry.day = day;
        entry.start = Instant{date} + std::chrono::hours{7} + std::chrono::minutes{(i % 30) * 15};
        entry.end = entry.start + std::chrono::minutes{14} + std::chrono::milliseconds{i % 1000};
        entry.app = i % 3 ? "Google Chrome" : "Microsoft Excel";
        entry.title = "Project plan " + std::to_string(i % 97) + " - Client " +
                      std::to_string(i % kClients) + " - Google Docs";
        const std::string client = "client-" + std::to_string(i % kClients);
        entry.suggestedClientId = client;
        if (i % 4) entry.clientId = i % 10 ? client : "internal";
        entry.matchKind = "alias";
        entry.matchEvidence = "Client " + std::to_string(i % kClients);
        entry.description = i % 4 ? "Projektarbete" : "";
        entry.activity = "documents";
        entry.billable = true;
        entry.status = i % 4 ? "approved" : (i % 8 ? "pending" : "ignored");
        ORVIK_TRY(save_entry(core.db, entry));
        if (i % kEntriesPerDay == 0) {
            ORVIK_TRY_ASSIGN(std::string feedback,
                             encode_feedback({day, static_cast<std::uint8_t>(1 + i % 5), "ok"}));
            ORVIK_TRY_ASSIGN(Statement insert,
                             Statement::prepare(core.db,
                                                "INSERT INTO feedback(day,payload) "
                                                "VALUES(?1,?2)"));
            ORVIK_TRY(insert.bind_text(1, day));
            ORVIK_TRY(insert.bind_text(2, feedback));
            ORVIK_TRY(insert.run());
            ORVIK_TRY_ASSIGN(Statement review,
                             Statement::prepare(core.db,
                                                "INSERT INTO review_time(day,seconds) "
                                                "VALUES(?1,?2)"));
            ORVIK_TRY(review.bind_text(1, day));
            ORVIK_TRY(review.bind_double(2, 95.5));
            ORVIK_TRY(review.run());
        }
    }
    return transaction.commit();
}

// One store for the whole run, in a temporary directory removed at exit.
Core& big_store() {
    static std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvik-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        return std::filesystem::path(pattern);
    }();
    static std::unique_ptr<Core> core = [] {
        auto opened = open_core(dir, false);
        if (!opened || !fill(**opened)) std::abort();
        return std::move(*opened);
    }();
    return *core;
}

template <Result<Json> (*Build)(Core&)>
void run_export(benchmark::State& state) {
    Core& core = big_store();
    state.counters["peak_rss_before_mib"] = peak_rss_mib();
    std::size_t size = 0;
    for (auto _ : state) {
        auto file = Build(core);
        if (!file) {
            state.SkipWithError(file.error().error_code.c_str());
            return;
        }
        size = (*file)["content"].get_ref<const std::string&>().size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["content_mib"] = static_cast<double>(size) / (1024.0 * 1024.0);
    state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_MetricsReport(benchmark::State& state) {
    run_export<build_metrics_report>(state);
}
void BM_PrivateBackup(benchmark::State& state) {
    run_export<build_private_backup>(state);
}

BENCHMARK(BM_MetricsReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrivateBackup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
