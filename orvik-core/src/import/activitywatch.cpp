// The ActivityWatch REST client. Replies are read strictly: a body that is not exactly the
// JSON we expect is treated like a server that did not answer, so a broken or foreign server
// can never feed half-read data into an import.
#include "import/activitywatch.hpp"

#include <simdjson.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>

namespace orvik {

namespace {

namespace dom = simdjson::dom;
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
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    return body;
}

// The whole body as one JSON value, with nothing but white space after it and nested at most
// kMaxBodyDepth deep. The reader works without recursion; what it gives back stays valid while
// `parser` lives and reads nothing else.
Result<dom::element> parse_body(dom::parser& parser, const std::string& body) {
    dom::element root;
    if (parser.allocate(body.size(), kMaxBodyDepth) != simdjson::SUCCESS ||
        parser.parse(body).get(root) != simdjson::SUCCESS)
        return fail(Err::activitywatch_offline);
    return root;
}

std::optional<std::string_view> text_of(dom::element value) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    return text;
}

std::string text_member_or_empty(dom::element value, std::string_view key) {
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return {};
    // Of a key given twice the last counts, as everywhere a body is read.
    std::string found;
    for (const dom::key_value_pair member : object)
        if (member.key == key) found = text_of(member.value).value_or("");
    return found;
}

// The value as nlohmann's document holds it (a key given twice keeps the last value), so that
// its compact text is what it always was. Its depth is bounded by the parse.
Json to_document(dom::element value) {
    switch (value.type()) {
        case dom::element_type::ARRAY: {
            Json list = Json::array();
            for (const dom::element item : dom::array(value)) list.push_back(to_document(item));
            return list;
        }
        case dom::element_type::OBJECT: {
            Json object = Json::object();
            for (const dom::key_value_pair member : dom::object(value))
                object[std::string(member.key)] = to_document(member.value);
            return object;
        }
        case dom::element_type::INT64:
            return std::int64_t(value);
        case dom::element_type::UINT64:
            return std::uint64_t(value);
        case dom::element_type::DOUBLE:
            return double(value);
        case dom::element_type::STRING:
            return std::string(std::string_view(value));
        case dom::element_type::BOOL:
            return bool(value);
        case dom::element_type::NULL_VALUE:
            break;
    }
    return nullptr;
}

// The compact JSON text of an event's id; ActivityWatch's ids are integers, written directly.
std::string id_text(dom::element id) {
    std::int64_t number = 0;
    if (id.is_int64() && id.get_int64().get(number) == simdjson::SUCCESS)
        return std::to_string(number);
    return to_document(id).dump();
}

EventData read_data(dom::element data) {
    EventData read;
    dom::object object;
    if (data.get_object().get(object) != simdjson::SUCCESS) return read;
    for (const dom::key_value_pair member : object) {
        std::optional<std::string>* slot = member.key == "app"      ? &read.app
                                           : member.key == "title"  ? &read.title
                                           : member.key == "status" ? &read.status
                                                                    : nullptr;
        if (slot == nullptr) continue;
        const std::optional<std::string_view> text = text_of(member.value);
        if (text)
            slot->emplace(*text);
        else
            slot->reset();
    }
    return read;
}

enum EventKey : unsigned { kId, kTimestamp, kDuration, kData, kEventKeys };

std::optional<EventKey> event_key(std::string_view key) {
    if (key == "id") return kId;
    if (key == "timestamp") return kTimestamp;
    if (key == "duration") return kDuration;
    if (key == "data") return kData;
    return std::nullopt;
}

// One element of an events body: an object holding each of the four keys exactly once.
Result<Event> read_event(dom::element element) {
    dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS)
        return fail(Err::activitywatch_offline);
    Event event;
    unsigned seen = 0;
    for (const dom::key_value_pair member : object) {
        const std::optional<EventKey> key = event_key(member.key);
        if (!key) continue;
        if (seen & (1u << *key)) return fail(Err::activitywatch_offline);
        seen |= 1u << *key;
        switch (*key) {
            case kId:
                event.id = id_text(member.value);
                break;
            case kTimestamp: {
                const std::optional<std::string_view> text = text_of(member.value);
                const std::optional<Instant> start = text ? parse_instant(*text) : std::nullopt;
                if (!start) return fail(Err::activitywatch_offline);
                event.timestamp = *start;
                break;
            }
            case kDuration:
                if (member.value.get_double().get(event.duration) != simdjson::SUCCESS)
                    return fail(Err::activitywatch_offline);
                break;
            case kData:
                event.data = read_data(member.value);
                break;
            case kEventKeys:
                break;
        }
    }
    if (seen != (1u << kEventKeys) - 1) return fail(Err::activitywatch_offline);
    return event;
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

Result<std::vector<Event>> read_events(const std::string& body) {
    dom::parser parser;
    ORVIK_TRY_ASSIGN(const dom::element root, parse_body(parser, body));
    dom::array list;
    if (root.get_array().get(list) != simdjson::SUCCESS) return fail(Err::activitywatch_offline);
    std::vector<Event> events;
    events.reserve(list.size());
    for (const dom::element element : list) {
        ORVIK_TRY_ASSIGN(Event event, read_event(element));
        events.push_back(std::move(event));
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
    dom::parser parser;
    ORVIK_TRY_ASSIGN(const std::string info_body, get_body(http, std::string(kBasePath) + "/info"));
    ORVIK_TRY_ASSIGN(const dom::element info, parse_body(parser, info_body));
    ServerListing result{text_member_or_empty(info, "hostname"), {}};

    ORVIK_TRY_ASSIGN(const std::string listing_body,
                     get_body(http, std::string(kBasePath) + "/buckets/"));
    ORVIK_TRY_ASSIGN(const dom::element listing, parse_body(parser, listing_body));
    dom::object buckets;
    if (listing.get_object().get(buckets) != simdjson::SUCCESS)
        return fail(Err::activitywatch_offline);
    // Listed in byte order of the ids; of an id given twice the last description counts.
    std::map<std::string, Bucket> by_id;
    for (const dom::key_value_pair member : buckets) {
        std::string id(member.key);
        by_id.insert_or_assign(id, Bucket{id, text_member_or_empty(member.value, "hostname"),
                                          text_member_or_empty(member.value, "type")});
    }
    for (auto& [id, bucket] : by_id) result.buckets.push_back(std::move(bucket));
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
