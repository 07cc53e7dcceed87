#pragma once
// What the benchmarks share: a store filled like a year of heavy use, the floor every store
// read is measured against, and the process's memory figures.

#include <chrono>
#include <cstddef>
#include <string>

#include "store/store.hpp"

namespace morvale::bench {

// The days a generated store spans, entries spread evenly over them.
inline constexpr int kDays = 250;

// Fills a fresh store with `entries` entries over kDays days from `first_day` (a UTC midnight),
// with clients, feedback and review time on every day, and a retention long enough that no
// purge touches any of it. Aborts on any failure: a benchmark without its data means nothing.
void fill_store(orvik::Core& core, int entries, orvik::Instant first_day);

// A day in the middle of the generated span: it holds its share of the entries.
std::string middle_day(orvik::Instant first_day);

// The floor of every load of the entries table: the same query on the same connection,
// stepped to the end, each payload read as text and nothing more. Returns the payload bytes.
std::size_t scan_entries(orvik::Database& db);

double seconds_since(std::chrono::steady_clock::time_point start);

// Wall-clock and the process's CPU time (every thread's, so the threads a big table is read on
// count too) around a piece of work: on a machine shared with other work the CPU ratio is the
// steadier figure, and it shows what the work costs in all.
struct Timer {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = process_cpu_seconds();
    static double process_cpu_seconds();
    double wall_seconds() const { return seconds_since(wall); }
    double cpu_seconds() const { return process_cpu_seconds() - cpu; }
};

// Memory of this process in MiB: resident now, and the peak since the last reset_peak_rss()
// (or since the start).
double rss_mib();
double peak_rss_mib();
// Hands the C library's freed memory back to the system and starts a new peak from what is
// resident now.
void reset_peak_rss();

}  // namespace morvale::bench
