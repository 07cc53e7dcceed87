/*
 * A loopback HTTP/1.1 server for tests that answers GET requests for /api/0/info, /api/0/buckets
 * and /api/0/buckets/<id>/events from buckets the test fills in memory. The constructor binds an
 * ephemeral port and starts an acceptor thread. Each accepted connection gets its own thread
 * running serve, which cuts request heads out of the byte stream, routes the parsed target through
 * answer and writes the reply with send_reply. Test-side setters and connection threads share Impl
 * state under one mutex. Every request is logged, and an optional hook can replace any reply
 * before routing.
 */
#include "fake_activitywatch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <date/date.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvik::testing {

namespace {

using namespace std::chrono_literals;

// Every poll in this file waits at most this long, so each loop notices `stopping` within about
// one step.
constexpr auto kPollStep = 20ms;

// libcurl undoes %XX escapes but leaves '+' alone, so path segments keep their plus signs. A
// failure throws, and serve turns the exception into a 500 reply.
std::string percent_decode(std::string text) {
    int length = 0;
    char* decoded =
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (!decoded) throw std::runtime_error("percent_decode");
    std::string result(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return result;
}

// application/x-www-form-urlencoded: '+' is a space; a literal '+' arrives as %2B.
std::string form_decode(std::string text) {
    // The '+' to space swap must come before percent decoding, or a %2B would decode to '+' and
    // then wrongly become a space.
    std::replace(text.begin(), text.end(), '+', ' ');
    return percent_decode(std::move(text));
}

// Always yields at least one part and keeps empty pieces: "/api/0" gives "", "api", "0". On the
// last piece `at` is npos, and substr clamps the oversized length to the end.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        parts.emplace_back(text.substr(from, at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

// Empty segments are dropped, so "//api/0/info/" routes like "/api/0/info". Query pairs keep their
// order and duplicates, and a key with no '=' gets an empty value. `target` keeps the raw text.
FakeRequest parse_target(std::string target) {
    FakeRequest request;
    request.target = target;
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    for (std::string& segment : split(path, '/'))
        if (!segment.empty()) request.segments.push_back(percent_decode(segment));
    if (question != std::string::npos) {
        // Empty pairs, as in "a=1&&b=2", are skipped.
        for (const std::string& pair : split(std::string_view(target).substr(question + 1), '&')) {
            if (pair.empty()) continue;
            const std::size_t equals = pair.find('=');
            request.query.emplace_back(
                form_decode(pair.substr(0, equals)),
                equals == std::string::npos ? std::string() : form_decode(pair.substr(equals + 1)));
        }
    }
    return request;
}

// The instants a client sends: RFC 3339 with "Z" or a numeric offset.
std::optional<Instant> parse_query_instant(const std::string& text) {
    std::istringstream in(text);
    date::sys_time<std::chrono::nanoseconds> t;
    // A trailing Z takes the first branch, and anything else must carry a numeric offset. With %Ez
    // the parsed offset is subtracted, so a time written with "+02:00" lands two hours earlier in
    // UTC.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        in >> date::parse("%FT%T", t);
        // Trailing text after the Z or the offset makes the parse fail, which events_reply answers
        // with a 400.
        if (in.fail() || in.get() != 'Z' || in.peek() != std::char_traits<char>::eof())
            return std::nullopt;
    } else {
        in >> date::parse("%FT%T%Ez", t);
        if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    }
    return Instant(t.time_since_epoch());
}

// Written by hand rather than through a stream: the benchmarks ask for 50,000 at a time.
std::string format_timestamp(Instant t, TimestampStyle style) {
    // Flooring to days gives UTC midnight, and the rest splits into whole seconds and a nanosecond
    // fraction. For 10:00:00.250, secs is 36000 and fraction is 250000000, so hours = 36000/3600 =
    // 10 and minutes = 36000/60%60 = 0. The styles then write ".250+00:00", ".250000000Z" or
    // ".250000+00:00".
    const auto midnight = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day date{midnight};
    const long long nanos = (t - midnight).count();
    const long long secs = nanos / 1'000'000'000, fraction = nanos % 1'000'000'000;
    char text[64];
    const int year = static_cast<int>(date.year());
    const unsigned month = static_cast<unsigned>(date.month()),
                   day = static_cast<unsigned>(date.day());
    if (style == TimestampStyle::python) {
        const int written = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                                          year, month, day, secs / 3600, secs / 60 % 60, secs % 60);
        // The Python spelling carries only milliseconds, padded to six digits with "000". A zero
        // millisecond part prints no fraction at all, just as Python's isoformat omits a zero
        // microsecond part.
        if (const long long millis = fraction / 1'000'000; millis != 0)
            std::snprintf(text + written, sizeof text - static_cast<std::size_t>(written),
                          ".%03lld000", millis);
        return std::string(text) + "+00:00";
    }
    if (style == TimestampStyle::offset_millis)
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld+00:00", year,
                      month, day, secs / 3600, secs / 60 % 60, secs % 60, fraction / 1'000'000);
    else
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ", year, month,
                      day, secs / 3600, secs / 60 % 60, secs % 60, fraction);
    return text;
}

// Python's repr of a float: the shortest digits that read back, positional from 1e-4 up to
// 1e16 (with ".0" when whole), otherwise "1e-05", "1.5e+16".
std::string python_float(double value) {
    // to_chars with only a format gives the shortest digits that read back, e.g. 1.5 becomes
    // "1.5e+00". The digits without the point ("15") and the exponent (0) are then laid out again.
    // With whole = 1, 1.5 gives "1" and "5", so "1.5". For 100.0, "1e+02" is padded to "100" plus
    // ".0". For 0.00025, exponent -4 gives "0." + "000" + "25".
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const std::string_view scientific(text, static_cast<std::size_t>(written.ptr - text));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits(mantissa.substr(0, 1));
    if (mantissa.size() > 2) digits += mantissa.substr(2);
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    // Outside the positional range the form stays scientific, with at least two exponent digits
    // and a sign: 1e-5 becomes "1e-05".
    if (exponent < -4 || exponent >= 16) {
        std::string result = sign + digits.substr(0, 1);
        if (digits.size() > 1) result += "." + digits.substr(1);
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return result + tail;
    }
    if (exponent < 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() < whole) digits.append(whole - digits.size(), '0');
    const std::string fraction = digits.size() > whole ? digits.substr(whole) : "0";
    return sign + digits.substr(0, whole) + "." + fraction;
}

// The Python server keeps durations in whole microseconds.
double python_duration(double seconds) {
    // Rounds to whole microseconds in the current rounding mode (nearest by default): 1.2345678
    // becomes 1.234568.
    return std::nearbyint(seconds * 1e6) / 1e6;
}

void append_hex_escape(std::string& out, unsigned unit) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u%04x", unit);
    out += escape;
}

// Python's json.dumps with ensure_ascii: only printable ASCII stays as it is.
void append_python_string(std::string& out, const std::string& text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            unsigned code = byte & (0x7Fu >> length);
            for (int k = 1; k < length; ++k)
                code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            i += static_cast<std::size_t>(length);
            if (code > 0xFFFF) {
                code -= 0x10000;
                append_hex_escape(out, 0xD800 + (code >> 10));
                append_hex_escape(out, 0xDC00 + (code & 0x3FF));
            } else {
                append_hex_escape(out, code);
            }
            continue;
        }
        ++i;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // Other control bytes and DEL are escaped, so only 0x20 to 0x7E pass through
                // unchanged.
                if (byte < 0x20 || byte == 0x7F)
                    append_hex_escape(out, byte);
                else
                    out += static_cast<char>(byte);
        }
    }
    out += '"';
}

// A value as the Python server writes it; indent 0 keeps it on one line.
void append_python_value(std::string& out, const Json& value, int indent, int level) {
    // With indent 0 the output matches json.dumps on one line, using ", " and ": ". With an
    // indent, each member goes on its own line at indent*depth spaces, and the separator loses its
    // space. Empty containers stay "{}" or "[]". Floats go through python_float so 2.0 keeps ".0",
    // while integers, bools and null use dump().
    const auto next_line = [&](int depth) {
        if (indent == 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent * depth), ' ');
    };
    const std::string separator = indent == 0 ? ", " : ",";
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        bool first = true;
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (!first) out += separator;
            first = false;
            next_line(level + 1);
            if (object) {
                append_python_string(out, member.key());
                out += ": ";
            }
            append_python_value(out, *member, indent, level + 1);
        }
        next_line(level);
        out += object ? '}' : ']';
    } else if (value.is_string()) {
        append_python_string(out, value.get_ref<const std::string&>());
    } else if (value.is_number_float()) {
        out += python_float(value.get<double>());
    } else {
        out += value.dump();
    }
}

// An event's members in the server's order (a Json object would sort them).
void append_python_event(std::string& out, const FakeEvent& event, const std::string& timestamp,
                         double duration, int indent) {
    // Level 2 places the members one level deeper than the event, which sits inside the top-level
    // array. With indent 4 the members are at 8 spaces, the closing brace at 4, and nested id/data
    // members at 12. The timestamp is pasted in unescaped.
    const std::string open = indent == 0 ? "" : "\n" + std::string(2 * indent, ' ');
    const std::string next = indent == 0 ? ", " : "," + open;
    out += "{" + open + "\"id\": ";
    append_python_value(out, event.id, indent, 2);
    out += next + "\"timestamp\": \"" + timestamp + "\"";
    out += next + "\"duration\": " + python_float(duration);
    out += next + "\"data\": ";
    append_python_value(out, event.data, indent, 2);
    out += indent == 0 ? "}" : "\n" + std::string(indent, ' ') + "}";
}

// Supplies only the status line's phrase. Codes not listed, such as the 405 that serve sends, get
// "Status".
std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

FakeReply json_reply(int status, const Json& body) {
    // A compact body with no stall.
    return FakeReply{status, body.dump(), 0ms, false};
}

FakeReply message_reply(int status, const std::string& message) {
    return json_reply(status, Json{{"message", message}});
}

// `more` holds a short piece back for the next one (MSG_MORE), so a head sent on its own does
// not leave the body waiting for the client's delayed acknowledgement.
bool send_all(int fd, std::string_view data, bool more = false) {
    // Loops because send may take only part of the data. An error or a zero result ends the send
    // with false. MSG_NOSIGNAL makes a peer that has hung up report an error instead of raising
    // SIGPIPE.
    while (!data.empty()) {
        const ssize_t sent =
            ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

// Matches decoded segments with empty ones already dropped, so only the exact
// /api/0/buckets/<id>/events shape counts.
bool FakeRequest::is_events_of(std::string_view bucket_id) const {
    return segments.size() == 5 && segments[0] == "api" && segments[1] == "0" &&
           segments[2] == "buckets" && segments[3] == bucket_id && segments[4] == "events";
}

// The first match wins when a key repeats. A key written without '=' yields an empty string, not
// nullopt.
std::optional<std::string> FakeRequest::param(std::string_view key) const {
    for (const auto& [k, v] : query)
        if (k == key) return v;
    return std::nullopt;
}

// send_reply holds this reply back for six seconds before sending an empty list, unless the client
// hangs up or the server stops first.
FakeReply stalled_reply() {
    return FakeReply{200, "[]", 6000ms, false};
}

struct FakeActivityWatch::Impl {
    mutable std::mutex mutex;  // guards everything below it but the sockets and threads
    // nullopt leaves the hostname key out of /info replies.
    std::optional<std::string> hostname = "fake-host";
    TimestampStyle style = TimestampStyle::offset_millis;
    BodyStyle body_style = BodyStyle::compact;
    // An event with its id and data already written out: answers are built by concatenation.
    struct StoredEvent {
        FakeEvent event;
        std::string id_text;
        std::string data_text;
        std::string millis_text, nanos_text;  // the timestamp in both spellings
        std::string duration_text;
    };
    struct StoredBucket {
        std::string id, type, hostname;
        std::vector<StoredEvent> events;  // newest first
    };
    std::vector<StoredBucket> buckets;
    // Shared, so that a request takes the hook without copying what it captured.
    std::shared_ptr<const Override> override_reply;
    // Every request that reaches answer, including those the hook replaces, in arrival order
    // across all connections.
    std::vector<FakeRequest> log;

    int listen_fd = -1;
    int port = 0;
    // Read by every loop without the mutex, and set only by the destructor.
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex connections_mutex;  // guards connections
    // Threads are never removed while the server runs, and the destructor joins all of them.
    std::vector<std::thread> connections;

    // A linear search that returns the first match. Callers already hold `mutex`.
    StoredBucket* find_bucket(const std::string& id) {
        for (StoredBucket& bucket : buckets)
            if (bucket.id == id) return &bucket;
        return nullptr;
    }

    // Formats each event once, in both timestamp spellings plus id, data and duration, so replies
    // only concatenate. The stable sort keeps newest first, and events with equal timestamps keep
    // their insertion order, older additions ahead.
    static void add(StoredBucket& bucket, std::vector<FakeEvent> events) {
        for (FakeEvent& event : events) {
            StoredEvent stored{event,
                               event.id.dump(),
                               event.data.dump(),
                               format_timestamp(event.timestamp, TimestampStyle::offset_millis),
                               format_timestamp(event.timestamp, TimestampStyle::zulu_nanos),
                               Json(event.duration).dump()};
            bucket.events.push_back(std::move(stored));
        }
        std::stable_sort(bucket.events.begin(), bucket.events.end(),
                         [](const StoredEvent& a, const StoredEvent& b) {
                             return a.event.timestamp > b.event.timestamp;
                         });
    }

    // The log entry and the hook snapshot are taken under the lock, but the hook runs without it.
    // A hook may therefore call requests() or the setters without deadlocking on the non-recursive
    // mutex. An empty function, or a hook that returns nullopt, falls through to normal routing.
    FakeReply answer(const FakeRequest& request) {
        std::shared_ptr<const Override> hook;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            hook = override_reply;
        }
        if (hook && *hook)
            if (std::optional<FakeReply> replaced = (*hook)(request)) return std::move(*replaced);

        // Relocked for routing, so state may have changed since the hook ran. events_reply runs
        // entirely under this lock.
        std::lock_guard lock(mutex);
        const auto& s = request.segments;
        if (s.size() < 3 || s[0] != "api" || s[1] != "0") return message_reply(404, "Not Found");
        if (s.size() == 3 && s[2] == "info") {
            Json info = {
                {"version", "v0.13.2"}, {"device_id", "0b8d1f2e-fake"}, {"testing", false}};
            if (hostname) info["hostname"] = *hostname;
            return json_reply(200, info);
        }
        if (s.size() == 3 && s[2] == "buckets") {
            Json listing = Json::object();
            // Keyed by bucket id, and each entry reports its own bucket's hostname, not the
            // server-wide one.
            for (const StoredBucket& bucket : buckets)
                listing[bucket.id] = {{"id", bucket.id},
                                      {"type", bucket.type},
                                      {"client", "aw-watcher-fake"},
                                      {"hostname", bucket.hostname},
                                      {"created", "2025-01-01T00:00:00.000000+00:00"},
                                      {"data", Json::object()}};
            return json_reply(200, listing);
        }
        if (s.size() == 5 && s[2] == "buckets" && s[4] == "events") {
            const StoredBucket* bucket = find_bucket(s[3]);
            if (!bucket) return message_reply(404, "There's no bucket named " + s[3]);
            return events_reply(*bucket, request);
        }
        return message_reply(404, "Not Found");
    }

    FakeReply events_reply(const StoredBucket& bucket, const FakeRequest& request) const {
        std::optional<Instant> start, end;
        // A limit of -1 means no limit. Any negative value the client sends has the same effect,
        // because the loop tests limit >= 0.
        long long limit = -1;
        if (auto text = request.param("start")) {
            start = parse_query_instant(*text);
            if (!start) return message_reply(400, "Invalid start: " + *text);
        }
        if (auto text = request.param("end")) {
            end = parse_query_instant(*text);
            if (!end) return message_reply(400, "Invalid end: " + *text);
        }
        if (auto text = request.param("limit")) {
            char* rest = nullptr;
            limit = std::strtoll(text->c_str(), &rest, 10);
            // strtoll must consume the whole text, so "" and "5x" both give a 400.
            if (text->empty() || *rest != '\0') return message_reply(400, "Invalid limit");
        }

        const bool python = body_style != BodyStyle::compact;
        const int indent = body_style == BodyStyle::python_indented ? 4 : 0;
        std::string body = "[";
        long long count = 0;
        body.reserve(bucket.events.size() * 128);
        for (const StoredEvent& stored : bucket.events) {
            const FakeEvent& event = stored.event;
            // The limit counts events written after filtering, so limit=2 yields the two newest
            // events that overlap the window.
            if (limit >= 0 && count >= limit) break;
            Instant from = event.timestamp;
            // Nonsense durations (tests feed them on purpose) go out as they are, unclipped.
            const bool sane = std::isfinite(event.duration) && std::abs(event.duration) < 1e9;
            const auto length = sane ? std::chrono::duration_cast<Instant::duration>(
                                           std::chrono::duration<double>(event.duration))
                                     : Instant::duration::zero();
            Instant to = from + length;
            // An event is kept when its span touches the window. One ending exactly at `start`
            // stays, clipped to zero length.
            if (start && to < *start) continue;
            if (end && from > *end) continue;
            // Clipping to the window: an event at 09:59 lasting 120 s, asked from 10:00, goes out
            // at 10:00 lasting 60 s. `whole` stays true only when nothing was clipped, so the
            // original duration text is reused.
            if (start && from < *start) from = *start;
            if (end && to > *end) to = *end;
            const bool whole = !sane || (from == event.timestamp && to == event.timestamp + length);
            // The comma is added before every event but the first, verbatim ones included.
            if (count > 0) body += ',';
            ++count;
            // Verbatim text is sent as it stands, with no clipping and no styling.
            if (!event.verbatim.empty()) {
                body += event.verbatim;
                continue;
            }
            if (python) {
                const double seconds =
                    whole ? event.duration : std::chrono::duration<double>(to - from).count();
                // One-line bodies put a space after each comma. Indented bodies start each event
                // on a new line with four spaces.
                body += indent == 0 ? (count > 1 ? " " : "") : "\n    ";
                append_python_event(body, event, format_timestamp(from, style),
                                    python_duration(seconds), indent);
                continue;
            }
            body += R"({"id":)";
            body += stored.id_text;
            body += R"(,"timestamp":")";
            // An unclipped start reuses the spelling stored at add time. A clipped one is
            // formatted on each request.
            if (from == event.timestamp)
                body +=
                    style == TimestampStyle::offset_millis ? stored.millis_text : stored.nanos_text;
            else
                body += format_timestamp(from, style);
            body += R"(","duration":)";
            body += whole ? stored.duration_text
                          : Json(std::chrono::duration<double>(to - from).count()).dump();
            body += R"(,"data":)";
            body += stored.data_text;
            body += '}';
        }
        // The indented style puts the closing bracket on its own line, and both Python styles end
        // the body with a newline. The compact style adds neither.
        if (indent != 0 && count > 0) body += '\n';
        body += ']';
        if (python) body += '\n';
        return FakeReply{200, std::move(body), 0ms, false};
    }

    // Waits until the client hangs up, the server stops or the time passes.
    bool wait_while_connected(int fd, std::chrono::milliseconds how_long) {
        // Readable data is only peeked, never consumed. A zero or failed peek means the client
        // hung up. Returns false on a hang-up or when stopping.
        const auto until = std::chrono::steady_clock::now() + how_long;
        while (!stopping && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kPollStep.count())) > 0) {
                char byte;
                if (::recv(fd, &byte, 1, MSG_PEEK) <= 0) return false;
            }
        }
        return !stopping;
    }

    // The body goes out as it lies, never copied: a test may send the size cap's worth.
    void send_reply(int fd, const FakeReply& reply, bool& keep_open) {
        // The stall comes before anything is written. If the client leaves or the server stops,
        // the connection closes with no reply.
        if (reply.stall.count() > 0 && !wait_while_connected(fd, reply.stall)) {
            keep_open = false;
            return;
        }
        // The announced length counts the trailing spaces as well as the body.
        const std::size_t length = reply.body.size() + reply.trailing_spaces;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                           "\r\nContent-Type: application/json\r\n";
        // Without a Content-Length the body ends when the connection closes, so the connection is
        // never kept open afterwards.
        if (reply.unannounced_length)
            head += "Connection: close\r\n\r\n";
        else
            head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        // A truncated reply announces the full length but sends only half, then closes. A 100-byte
        // body announces 100 and sends 50.
        const std::size_t sending = reply.truncated ? length / 2 : length;
        // MSG_MORE holds the head back only when body bytes follow it.
        if (!send_all(fd, head, sending > 0) || !send_body(fd, reply, sending) || reply.truncated ||
            reply.unannounced_length)
            keep_open = false;
    }

    // The first `bytes` of the body and its trailing spaces.
    static bool send_body(int fd, const FakeReply& reply, std::size_t bytes) {
        // `bytes` may reach into the padding. With a 10-byte body and 5 spaces, sending 15 writes
        // the body and 5 spaces, while sending 7 writes 7 body bytes and no spaces. The padding
        // comes from one static 1 MiB buffer, in pieces, so no reply allocates its own.
        const std::string_view body(reply.body);
        std::size_t left = bytes - std::min(bytes, body.size());
        if (!send_all(fd, body.substr(0, bytes), left > 0)) return false;
        static const std::string spaces(1 << 20, ' ');
        while (left > 0) {
            const std::size_t piece = std::min(left, spaces.size());
            left -= piece;
            if (!send_all(fd, std::string_view(spaces).substr(0, piece), left > 0)) return false;
        }
        return true;
    }

    // Bytes left in `buffer` after one request are kept for the next, so keep-alive and pipelined
    // requests work on one connection. Headers are searched in a lowercased copy. The leading
    // "\r\n" in each search keeps it from matching the request line.
    void serve(int fd) {
        std::string buffer;
        bool keep_open = true;
        while (keep_open && !stopping) {
            const std::size_t head_end = buffer.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(kPollStep.count()));
                if (ready < 0) break;
                if (ready == 0) continue;
                char chunk[8192];
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            const std::string head = buffer.substr(0, head_end);
            buffer.erase(0, head_end + 4);
            const std::size_t line_end = head.find("\r\n");
            const std::vector<std::string> words = split(head.substr(0, line_end), ' ');
            // A request line that isn't exactly three words closes the connection with no reply.
            if (words.size() != 3) break;
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.find("\r\nconnection: close") != std::string::npos) keep_open = false;
            // GET carries no body; anything announced is skipped.
            if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                // The offset 17 is the length of "\r\ncontent-length:", and strtoull skips the
                // spaces after it. The announced body is then read and thrown away.
                std::size_t length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
                while (buffer.size() < length && !stopping) {
                    char chunk[8192];
                    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                    if (got <= 0) return close_fd(fd);
                    buffer.append(chunk, static_cast<std::size_t>(got));
                }
                buffer.erase(0, std::min(length, buffer.size()));
            }
            FakeReply reply;
            // Exceptions from parsing the target or from the hook become a 500 whose body is the
            // bare message text, not JSON.
            try {
                reply = words[0] == "GET" ? answer(parse_target(words[1]))
                                          : message_reply(405, "Method Not Allowed");
            } catch (const std::exception& error) {
                reply = FakeReply{500, error.what(), 0ms, false};
            }
            send_reply(fd, reply, keep_open);
        }
        close_fd(fd);
    }

    static void close_fd(int fd) { ::close(fd); }

    // The poll timeout lets the loop see `stopping`, and failed accepts are ignored. Each
    // connection thread captures `this`, which is why the destructor joins them all before Impl
    // goes away.
    void accept_loop() {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kPollStep.count())) <= 0) continue;
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(connections_mutex);
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }
};

// Port 0 lets the kernel choose a free loopback port, which getsockname reads back for port().
// Failing socket, bind or listen throws before any thread exists. The acceptor starts last, once
// the port is known.
FakeActivityWatch::FakeActivityWatch() : impl_(std::make_unique<Impl>()) {
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listen_fd < 0) throw std::runtime_error("socket");
    const int yes = 1;
    ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listen_fd, 16) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t size = sizeof address;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &size);
    impl_->port = ntohs(address.sin_port);
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// Joining the acceptor first means no thread can be added to `connections` while that vector is
// walked. Setting `stopping` ends each serve and stall loop within about one poll step.
FakeActivityWatch::~FakeActivityWatch() {
    impl_->stopping = true;
    impl_->acceptor.join();
    ::close(impl_->listen_fd);
    std::lock_guard lock(impl_->connections_mutex);
    for (std::thread& connection : impl_->connections) connection.join();
}

int FakeActivityWatch::port() const {
    return impl_->port;
}

// Passing nullopt drops the hostname key from later /info replies.
void FakeActivityWatch::set_hostname(std::optional<std::string> hostname) {
    std::lock_guard lock(impl_->mutex);
    impl_->hostname = std::move(hostname);
}

void FakeActivityWatch::set_timestamp_style(TimestampStyle style) {
    std::lock_guard lock(impl_->mutex);
    impl_->style = style;
}

void FakeActivityWatch::set_body_style(BodyStyle style) {
    std::lock_guard lock(impl_->mutex);
    impl_->body_style = style;
}

// A bucket whose id already exists is replaced whole, events included. Otherwise the bucket is
// appended.
void FakeActivityWatch::add_bucket(FakeBucket bucket) {
    std::lock_guard lock(impl_->mutex);
    Impl::StoredBucket stored{bucket.id, bucket.type, bucket.hostname, {}};
    Impl::add(stored, std::move(bucket.events));
    if (Impl::StoredBucket* existing = impl_->find_bucket(stored.id))
        *existing = std::move(stored);
    else
        impl_->buckets.push_back(std::move(stored));
}

// Throws for an unknown id. The new events are merged and the whole bucket is re-sorted newest
// first.
void FakeActivityWatch::add_events(const std::string& bucket_id, std::vector<FakeEvent> events) {
    std::lock_guard lock(impl_->mutex);
    Impl::StoredBucket* bucket = impl_->find_bucket(bucket_id);
    if (!bucket) throw std::invalid_argument("no such fake bucket: " + bucket_id);
    Impl::add(*bucket, std::move(events));
}

// Afterwards, every events request gets a 404.
void FakeActivityWatch::clear_buckets() {
    std::lock_guard lock(impl_->mutex);
    impl_->buckets.clear();
}

// The shared_ptr is built before taking the lock. Requests already running keep the old hook alive
// through their own copy, while later requests see the new one. An empty function turns the hook
// off.
void FakeActivityWatch::set_override(Override override_reply) {
    auto shared = std::make_shared<const Override>(std::move(override_reply));
    std::lock_guard lock(impl_->mutex);
    impl_->override_reply = std::move(shared);
}

// Returns a copy taken under the lock, so it can be read while requests keep arriving.
std::vector<FakeRequest> FakeActivityWatch::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

void FakeActivityWatch::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

}  // namespace orvik::testing
