#pragma once
// Reading the rows of a query over the entries, each row's column 0 a payload text.

#include <functional>
#include <string_view>

#include "orvik/error.hpp"
#include "orvik/records.hpp"
#include "orvik/sqlite.hpp"

namespace orvik {

// Reads a payload into an Entry that may hold an earlier row's reading.
using EntryReading = Status (*)(std::string_view payload, Entry& into);
// Sees a row's payload text and its reading; both are valid during the call only.
using EntryRowVisit = std::function<Status(std::string_view payload, Entry& entry)>;

// Steps `statement` to its end and hands each row, read by `read`, to `visit` on this thread,
// in order. The first failed step, row that is not text, failed reading or failed visit ends
// the call with that failure, and visit has seen every row before it.
//
// A big table (a year of entries) is read on three threads: this one steps SQLite, copies the
// texts out in batches and visits them, two others only run `read` on them, so reading the
// rows costs little more than SQLite's own stepping. `read` must touch nothing but its
// arguments.
Status visit_entry_rows(Statement& statement, EntryReading read, const EntryRowVisit& visit);

}  // namespace orvik
