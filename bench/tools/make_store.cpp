// Writes a live store for the launch benchmark: `bench-make-store DATA_DIR ENTRIES` fills
// DATA_DIR/orvik.sqlite3 with ENTRIES entries over the 250 days up to today (the same shape as
// the snapshot benchmark's stores), with a retention that keeps all of them.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_store.hpp"
#include "orvik/open_core.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-make-store DATA_DIR ENTRIES\n");
        return 2;
    }
    const int entries = std::atoi(argv[2]);
    auto core = orvik::open_core(argv[1], false);
    if (!core || entries <= 0) {
        std::fprintf(stderr, "cannot make the store\n");
        return 1;
    }
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const orvik::Instant first_day{today - std::chrono::days(morvale::bench::kDays - 1)};
    morvale::bench::fill_store(**core, entries, first_day);
    return 0;
}
