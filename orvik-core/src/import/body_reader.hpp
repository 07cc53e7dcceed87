#pragma once
// The strict reader of ActivityWatch's reply bodies: a day's events, walked where they lie, and
// the small info and bucket bodies as a document. A body that is not exactly the JSON expected
// is "activitywatch_offline", with no detail, the same as a server that did not answer.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvik/error.hpp"
#include "orvik/reply_text.hpp"
#include "orvik/time.hpp"

namespace orvik {

// The members of an event's data that the import reads: each the text the server sent, none
// when the data is not an object or the member is absent or not a string (of a member given
// twice, the last counts).
struct EventData {
    std::optional<std::string> app;     // window events
    std::optional<std::string> title;   // window events
    std::optional<std::string> status;  // AFK events
};

// One ActivityWatch event as the server sent it; never stored.
struct Event {
    // The compact JSON text of the event's id (any JSON value); an integer beyond 64 bits and a
    // number beyond a double's range keep the digits they came with, wherever they stand in it.
    std::string id;
    Instant timestamp{};
    double duration = 0;  // seconds; may be anything the server sent, checked by its users
    EventData data;
};

// More events than this in one query window fail the import of that day. The reader makes room
// for one more at most, enough to see an excess.
inline constexpr std::size_t kMaxDayEvents = 50000;

// Reads a reply body that must be a JSON array of events, each an object holding each of
// "id", "timestamp", "duration" and "data" exactly once, nested at most kMaxBodyDepth deep.
// One bad element fails the whole body. Every valid JSON number is read as its nearest double
// (an integer beyond 64 bits too), beyond a double's range as ±infinity, and an escape of a lone
// surrogate, which Python writes, reads as U+FFFD. The body is read in place when its string has
// room for the reader's padding behind it, else copied once.
Result<std::vector<Event>> read_events(const std::string& body);

// How deep a body from the server may nest (the events array counts as one level): simdjson's
// own default. The server sends back data nested as deep as a watcher posted it; the bound only
// keeps a hostile body from running the reader, which recurses, off its stack.
inline constexpr std::size_t kMaxBodyDepth = 1024;

// Reads the info or the bucket listing's body, which may be any JSON value nested at most
// kMaxBodyDepth deep, as nlohmann's document by read_events' rules: any JSON number (one that
// simdjson refuses kept as its text, in a binary value), U+FFFD for a lone surrogate, a key
// given twice keeping its last value.
Result<Json> read_body(const std::string& body);

// The room behind a body's last byte that the reader reads into: a body whose string has this
// much capacity to spare is read where it lies. simdjson's padding, spelt here so that the
// client can make the room without including simdjson.
inline constexpr std::size_t kReaderPadding = 64;

}  // namespace orvik
