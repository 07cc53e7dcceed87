#pragma once
// A stand-in ActivityWatch server for tests and benchmarks: a real HTTP/1.1 server on
// 127.0.0.1 (an ephemeral port) on a thread of its own. It answers the way both real servers
// do: info with hostname, version and device_id; the buckets as one object keyed by id; a
// bucket's events newest first, only those overlapping [start, end], clipped to it, at most
// `limit`; 404 with a JSON message for an unknown bucket. Its timestamps and bodies are spelled
// like either server (compact with "+00:00" milliseconds or "Z" nanoseconds, or as the Python
// server writes them). Tests can replace any answer (errors, malformed or truncated bodies, a
// stall past the client's time-out, a body of any size).
//
// All member functions are thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_forms.hpp"
#include "orvik/time.hpp"

namespace orvik::testing {

struct FakeEvent {
    Json id;
    Instant timestamp{};
    double duration = 0;  // seconds
    Json data;
    // When set, sent as it stands in place of the event's own text (never clipped): for what
    // Json cannot hold, such as integers past 64 bits or a lone surrogate escape.
    std::string verbatim{};
};

struct FakeBucket {
    std::string id;
    std::string type;  // "currentwindow", "afkstatus", "web.tab.current" ...
    std::string hostname;
    std::vector<FakeEvent> events;  // any order; answers come newest first
};

enum class TimestampStyle {
    offset_millis,  // "2025-03-02T08:00:00.000+00:00"
    zulu_nanos,     // "2025-03-02T08:00:00.000000000Z"
    // The Python server: cut to milliseconds, then 6 digits, none when the fraction is zero
    // ("2025-03-02T08:00:00.125000+00:00", "2025-03-02T09:00:00+00:00").
    python,
};

enum class BodyStyle {
    compact,  // one line, no spaces, UTF-8 as it is
    // The Python server: ", " and ": " between members, only ASCII (\uXXXX, surrogate pairs
    // past the 16-bit range), durations rounded to microseconds in Python's float form
    // ("600.0", "1e-05", "-5.0"), a newline at the end.
    python,
    python_indented,  // the same, indented by 4 spaces over many lines (its testing mode)
};

// One request as the server understood it.
struct FakeRequest {
    std::string target;                 // as sent, still encoded
    std::vector<std::string> segments;  // the decoded path segments ("api", "0", "buckets", id ...)
    std::vector<std::pair<std::string, std::string>> query;  // form-decoded, in the order sent

    bool is_events_of(std::string_view bucket_id) const;
    std::optional<std::string> param(std::string_view key) const;
};

// An answer that replaces the server's own.
struct FakeReply {
    int status = 200;
    std::string body;
    // Wait this long before answering (or until the client hangs up).
    std::chrono::milliseconds stall{0};
    // Announce the whole body, send half of it, then hang up.
    bool truncated = false;
    // Sent after `body` from one small buffer, so a body of any size costs no memory and no
    // copy (white space after a JSON value leaves it valid).
    std::size_t trailing_spaces = 0;
    // No Content-Length: the body ends when the server hangs up.
    bool unannounced_length = false;
};

class FakeActivityWatch {
  public:
    FakeActivityWatch();  // listening when constructed
    ~FakeActivityWatch();
    FakeActivityWatch(const FakeActivityWatch&) = delete;
    FakeActivityWatch& operator=(const FakeActivityWatch&) = delete;

    int port() const;

    // None leaves "hostname" out of the info reply.
    void set_hostname(std::optional<std::string> hostname);
    void set_timestamp_style(TimestampStyle style);
    void set_body_style(BodyStyle style);
    void add_bucket(FakeBucket bucket);
    void add_events(const std::string& bucket_id, std::vector<FakeEvent> events);
    void clear_buckets();

    // Asked first for every request; a reply it gives is sent instead of the server's own.
    using Override = std::function<std::optional<FakeReply>(const FakeRequest&)>;
    void set_override(Override override_reply);

    std::vector<FakeRequest> requests() const;
    void clear_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A reply that stalls past the client's total time-out.
FakeReply stalled_reply();

}  // namespace orvik::testing
