// The ActivityWatch REST client. Replies are read strictly: a body that is not exactly the
// JSON we expect is treated like a server that did not answer, so a broken or foreign server
// can never feed half-read data into an import.
#include "import/activitywatch.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

namespace orvik {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kBasePath = "/api/0";
constexpr std::string_view kDayLimit = "50001";  // one more than we accept, to see an excess
constexpr seconds kQueryLead{86400};
constexpr seconds kFreshAhead{60};
constexpr seconds kFreshBehind{300};
constexpr double kMaxSpanSeconds = 172800;

using Query = std::vector<std::pair<std::string, std::string>>;

// A body from a reply that is not an error status, with room behind it for the JSON reader's
// padding, so that it is read where it lies.
Result<std::string> get_body(HttpClient& http, const std::string& path, const Query& query = {}) {
    ORVIK_TRY_ASSIGN(HttpReply reply, http.get(path, query));
    if (reply.status >= 400 && reply.status <= 599) return fail(Err::activitywatch_offline);
    std::string body = std::move(reply.body);
    body.reserve(body.size() + kReaderPadding);
    return body;
}

std::string text_member_or_empty(const Json& value, std::string_view key) {
    if (!value.is_object()) return {};
    const auto member = value.find(key);
    return member != value.end() && member->is_string() ? member->get<std::string>() : "";
}

std::string events_path(HttpClient& http, std::string_view bucket_id) {
    return std::string(kBasePath) + "/buckets/" + http.escape_segment(std::string(bucket_id)) +
           "/events";
}

// t + d, or none when the sum leaves the representable range.
template <class D>
std::optional<Instant> checked_add(Instant t, D d) {
    const auto step = std::chrono::duration_cast<Instant::duration>(d);
    const auto limit = Instant::max().time_since_epoch();
    const auto floor = Instant::min().time_since_epoch();
    if (step.count() > 0 && t.time_since_epoch() > limit - step) return std::nullopt;
    if (step.count() < 0 && t.time_since_epoch() < floor - step) return std::nullopt;
    return t + step;
}

// A duration in seconds as whole milliseconds, truncated toward zero; none when it does not
// fit (non-finite or beyond the instant range).
std::optional<milliseconds> whole_milliseconds(double duration_seconds) {
    const double ms = std::trunc(duration_seconds * 1000.0);
    // Instants span about ±292 years in nanoseconds; anything longer cannot end anywhere.
    constexpr double kMaxMs = 9.2e12;
    if (!std::isfinite(ms) || ms > kMaxMs || ms < -kMaxMs) return std::nullopt;
    return milliseconds(static_cast<std::int64_t>(ms));
}

}  // namespace

std::optional<Interval> event_span(const Event& event) {
    const double d = event.duration;
    if (!std::isfinite(d) || d <= 0 || d > kMaxSpanSeconds) return std::nullopt;
    const auto length = whole_milliseconds(d);
    if (!length) return std::nullopt;
    const auto end = checked_add(event.timestamp, *length);
    if (!end) return std::nullopt;
    return Interval{event.timestamp, *end};
}

Result<ServerListing> list_buckets(HttpClient& http) {
    ORVIK_TRY_ASSIGN(const std::string info_body, get_body(http, std::string(kBasePath) + "/info"));
    ORVIK_TRY_ASSIGN(const Json info, read_body(info_body));
    ServerListing result{text_member_or_empty(info, "hostname"), {}};

    ORVIK_TRY_ASSIGN(const std::string listing_body,
                     get_body(http, std::string(kBasePath) + "/buckets/"));
    ORVIK_TRY_ASSIGN(const Json listing, read_body(listing_body));
    if (!listing.is_object()) return fail(Err::activitywatch_offline);
    // The document's members come in byte order of their keys, the ids.
    for (const auto& [id, description] : listing.items())
        result.buckets.push_back(Bucket{id, text_member_or_empty(description, "hostname"),
                                        text_member_or_empty(description, "type")});
    return result;
}

Result<std::vector<Event>> fetch_day_events(HttpClient& http, std::string_view bucket_id,
                                            Instant day_start, Instant day_end) {
    const std::optional<Instant> query_start = checked_add(day_start, -kQueryLead);
    if (!query_start) return fail(Err::invalid_input);
    const Query query = {{"start", format_instant_offset(*query_start)},
                         {"end", format_instant_offset(day_end)},
                         {"limit", std::string(kDayLimit)}};
    ORVIK_TRY_ASSIGN(const std::string body, get_body(http, events_path(http, bucket_id), query));
    ORVIK_TRY_ASSIGN(std::vector<Event> events, read_events(body));
    if (events.size() > kMaxDayEvents) return fail(Err::too_many_events);
    return events;
}

Result<bool> fetch_latest_event(HttpClient& http, std::string_view bucket_id, Instant now) {
    ORVIK_TRY_ASSIGN(const std::string body,
                     get_body(http, events_path(http, bucket_id), {{"limit", "1"}}));
    ORVIK_TRY_ASSIGN(const std::vector<Event> events, read_events(body));
    if (events.empty()) return false;

    const Event& latest = events.front();
    if (!std::isfinite(latest.duration) || latest.duration < 0) return false;
    if (latest.timestamp > now + kFreshAhead) return false;
    const auto length = whole_milliseconds(latest.duration);
    if (!length) return false;
    const auto end = checked_add(latest.timestamp, *length);
    if (!end) return false;
    return *end >= now - kFreshBehind;
}

}  // namespace orvik
