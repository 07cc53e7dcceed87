// The ActivityWatch REST client. Replies are read strictly: a body that is not exactly the
// JSON we expect is treated like a server that did not answer, so a broken or foreign server
// can never feed half-read data into an import.
#include "import/activitywatch.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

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

// A body from a reply that is not an error status.
Result<std::string> get_body(HttpClient& http, const std::string& path, const Query& query = {}) {
    ORVIK_TRY_ASSIGN(HttpReply reply, http.get(path, query));
    if (reply.status >= 400 && reply.status <= 599) return fail(Err::activitywatch_offline);
    return std::move(reply.body);
}

// The whole body as one JSON value, with nothing but white space after it.
Result<Json> parse_body(std::string_view body) {
    Json value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail(Err::activitywatch_offline);
    return value;
}

std::string text_member_or_empty(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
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

// The library's own document builder, watched: its objects keep only the last of repeated
// keys, so a key given twice in an event is caught here, while the body is read. The events
// are the objects at depth 2 (inside the top-level array).
class EventsReader {
  public:
    explicit EventsReader(Json& root) : dom_(root, /*allow_exceptions=*/false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const std::string& text) {
        return dom_.number_float(value, text);
    }
    bool string(std::string& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) {
        if (++depth_ == 2) seen_ = 0;
        return dom_.start_object(size);
    }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) {
        ++depth_;
        return dom_.start_array(size);
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(std::string& name) {
        if (depth_ == 2) {
            for (std::size_t i = 0; i < kEventKeys.size(); ++i) {
                if (name != kEventKeys[i]) continue;
                if (seen_ & (1u << i)) return false;  // stops the reader: the body is refused
                seen_ |= 1u << i;
            }
        }
        return dom_.key(name);
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }

  private:
    static constexpr std::array<std::string_view, 4> kEventKeys = {"id", "timestamp", "duration",
                                                                   "data"};
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
    unsigned seen_ = 0;
};

}  // namespace

Result<std::vector<Event>> read_events(std::string_view body) {
    Json value;
    EventsReader reader(value);
    if (!Json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, /*strict=*/true) ||
        !value.is_array())
        return fail(Err::activitywatch_offline);

    std::vector<Event> events;
    events.reserve(value.size());
    for (Json& element : value) {
        if (!element.is_object()) return fail(Err::activitywatch_offline);
        auto id = element.find("id");
        auto timestamp = element.find("timestamp");
        auto duration = element.find("duration");
        auto data = element.find("data");
        if (id == element.end() || timestamp == element.end() || duration == element.end() ||
            data == element.end() || !timestamp->is_string() || !duration->is_number())
            return fail(Err::activitywatch_offline);
        const std::optional<Instant> start =
            parse_instant(timestamp->get_ref<const std::string&>());
        if (!start) return fail(Err::activitywatch_offline);
        events.push_back(Event{std::move(*id), *start, duration->get<double>(), std::move(*data)});
    }
    return events;
}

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
    ORVIK_TRY_ASSIGN(const Json info, parse_body(info_body));

    ORVIK_TRY_ASSIGN(const std::string listing_body,
                     get_body(http, std::string(kBasePath) + "/buckets/"));
    ORVIK_TRY_ASSIGN(const Json listing, parse_body(listing_body));
    if (!listing.is_object()) return fail(Err::activitywatch_offline);

    ServerListing result{text_member_or_empty(info, "hostname"), {}};
    // The reader's objects are ordered by key bytes, which is the order we list them in.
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
