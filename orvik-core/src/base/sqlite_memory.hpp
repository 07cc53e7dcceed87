#pragma once
// The memory SQLite allocates through. Every load of the entries sorts the whole table, and at
// a year of data the sorter's buffer grows to tens of megabytes. Taken from the system and given
// back on each load, every page of it is faulted in and zeroed again on the next: a quarter of
// a snapshot's time. Here a block of a mebibyte or more comes from its own mapping, grows in
// place (or is moved by the kernel, never copied), and the largest freed block is kept for the
// next one for up to a minute, its pages left to the kernel to reclaim if memory runs short.
// Smaller blocks are the C library's. Thread-safe: connections on any thread allocate through
// it.

#include <sqlite3.h>

namespace orvik {

// The methods for SQLITE_CONFIG_MALLOC; valid for the whole process.
const sqlite3_mem_methods& sqlite_memory();

// Unmaps the kept block now (for a measurement of memory that must start from nothing kept).
void release_sqlite_spare();

}  // namespace orvik
