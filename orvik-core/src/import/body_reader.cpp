// The reader of ActivityWatch's reply bodies.
//
// Event bodies are tens of megabytes a sync pass, so they are walked with simdjson's on-demand
// reader rather than built into a document first; the small info and bucket bodies are read
// into a document by the same rules. On-demand reads only what it is asked for and
// would skip the rest unchecked, so every value is read to its end here: a body is taken only
// when the whole of it is well-formed JSON nested at most kMaxBodyDepth deep.
#include "import/body_reader.hpp"

#include <simdjson.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace orvik {

// The client reserves the reader's padding without seeing simdjson; this keeps the two equal.
static_assert(kReaderPadding == simdjson::SIMDJSON_PADDING);

namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

// An event's members lie inside two containers: the events array and the event's object.
constexpr std::size_t kEventDepth = 2;
// The shortest text an event can have, with the comma after it: an object with the four keys,
// one-character values and the shortest timestamp ("2025-03-02T08:00:00Z"). Room for the events
// of a body is made once from it; a day's worth at most, as more fail the import anyway.
constexpr std::size_t kLeastEventBytes =
    std::string_view(R"({"id":0,"timestamp":"2025-03-02T08:00:00Z","duration":0,"data":0},)")
        .size();

// simdjson's on-demand number comes out 0 for a float whose digits, past its leading zeros and
// counted with the point, are more than 19 characters ("1200.000000000000000" among them): it
// reads those on a slow path whose result does not reach the number it gives back. This tells
// such a token from the rest, exactly as simdjson does.
bool loses_value(std::string_view token) {
    std::size_t i = token[0] == '-';
    while (i < token.size() && (token[i] == '0' || token[i] == '.')) ++i;
    std::size_t significant = 0;
    for (; i < token.size() && ((token[i] >= '0' && token[i] <= '9') || token[i] == '.'); ++i)
        ++significant;
    return significant > 19;
}

// Such a float read on its own as a document, whose reader keeps its value. Rare: no server
// writes more than 17 significant digits.
[[gnu::noinline]] bool reread_float(std::string_view token, double& real) {
    simdjson::dom::parser alone;
    return alone.parse(token.data(), token.size()).get_double().get(real) == SUCCESS;
}

// Whether a token is a number in JSON's spelling, white space after it allowed.
bool is_number_text(std::string_view token) {
    std::size_t i = token[0] == '-';
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
        return i > from;
    };
    const std::size_t whole = i;
    if (!digits() || (token[whole] == '0' && i > whole + 1)) return false;
    if (i < token.size() && token[i] == '.' && (++i, !digits())) return false;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return token.find_first_not_of(" \t\n\r", i) == std::string_view::npos;
}

// A token without the white space that follows it.
std::string_view trimmed(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                              token.back() == '\t'))
        token.remove_suffix(1);
    return token;
}

// A number read to its end: what simdjson makes of it, and its value as the nearest double.
struct Number {
    std::string_view token;  // as it lies in the body, white space after it included
    od::number read;         // exact for an integer that 64 bits hold
    double real = 0;         // the value of any number; ±infinity beyond a double's range
    bool refused = false;    // one simdjson refuses: `read` is unset, and only the token is exact
};

// simdjson refuses an integer beyond 64 bits and a number beyond a double's range, both of which
// Python's writer sends for whatever a watcher posted; such a number is read here as its nearest
// double, which beyond the range is ±infinity, as Python's float() reads it. (A number too small
// for a double simdjson reads as 0, so one out of range here is one too large.)
[[gnu::noinline]] bool read_refused_number(Number& number) {
    const std::string_view token = number.token;
    if (!is_number_text(token)) return false;
    number.refused = true;
    if (std::from_chars(token.data(), token.data() + token.size(), number.real).ec ==
        std::errc::result_out_of_range)
        number.real =
            std::copysign(std::numeric_limits<double>::infinity(), token[0] == '-' ? -1.0 : 1.0);
    return true;
}

inline bool read_number(od::value value, Number& number) {
    const std::string_view token = number.token = value.raw_json_token();
    if (value.get_number().get(number.read) != SUCCESS) return read_refused_number(number);
    number.real = number.read.as_double();
    // The mantissa alone of a number that loses its value takes 20 characters at least.
    return !number.read.is_double() || token.size() < 20 || !loses_value(token) ||
           reread_float(token, number.real);
}

// The four hex digits at p as a UTF-16 code unit, or -1.
int hex_unit(const char* p) {
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_surrogate(int unit, int first) {
    return unit >= first && unit < first + 0x400;
}

// The text of the JSON string whose characters begin at `raw` (past its opening quote), with
// U+FFFD in place of each escape of a lone surrogate, as a reader of UTF-16 does. simdjson refuses
// such a string, but Python's writer sends one for a title cut inside a character, and one odd
// title must not stop the import of a day. Anything else wrong still refuses the string; the
// bytes are well-formed UTF-8 and the string is closed, as the reader checked the whole body.
[[gnu::noinline]] bool unescape_lone_surrogates(const char* raw, std::string& out) {
    out.clear();
    for (const char* p = raw;;) {
        const char c = *p++;
        if (c == '"') return true;
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        const char escape = *p++;
        if (escape != 'u') {
            static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
            const std::size_t at = kFrom.find(escape);
            if (escape == '\0' || at == std::string_view::npos) return false;
            out += kTo[at];
            continue;
        }
        int unit = hex_unit(p);
        if (unit < 0) return false;
        p += 4;
        UChar32 code = unit;
        if (is_surrogate(unit, 0xD800) && p[0] == '\\' && p[1] == 'u' &&
            is_surrogate(hex_unit(p + 2), 0xDC00)) {
            code = U16_GET_SUPPLEMENTARY(unit, hex_unit(p + 2));
            p += 6;
        } else if (is_surrogate(unit, 0xD800) || is_surrogate(unit, 0xDC00)) {
            code = 0xFFFD;
        }
        char bytes[U8_MAX_LENGTH];
        std::size_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, code);
        out.append(bytes, length);
    }
}

// A string's text (a value's or a key's) where simdjson refused it: the string unescaped again
// into `scratch`, with lone surrogates replaced. `raw` is past its opening quote. Out of line, so
// that no reader's value or field has to leave its registers for it.
[[gnu::noinline]] bool reread_string(const char* raw, std::string_view& text,
                                     std::string& scratch) {
    if (!unescape_lone_surrogates(raw, scratch)) return false;
    text = scratch;
    return true;
}

// A string value's text: simdjson's, or where it refused the string, the text read again. The
// value's token is where the string began, even after the failed read. Always inlined: every
// event's title is read through it, and as a call (GCC's choice) the reader took 15% longer.
[[gnu::always_inline]] inline bool string_text(od::value value, std::string_view& text,
                                               std::string& scratch) {
    return value.get_string().get(text) == SUCCESS ||
           reread_string(value.raw_json_token().data() + 1, text, scratch);
}

// The same for a member's key, whose place is taken before the read, which gives it up.
[[gnu::always_inline]] inline bool key_text(od::field& member, std::string_view& key,
                                            std::string& scratch) {
    const char* raw = member.key().raw();
    return member.unescaped_key().get(key) == SUCCESS || reread_string(raw, key, scratch);
}

// A number as nlohmann's document keeps it, except one simdjson refuses: nlohmann would hold
// an integer beyond 64 bits as its nearest double and cannot hold one beyond a double's range,
// so such a number is kept as its text, in a binary value, which no JSON text gives.
Json number_document(const Number& number) {
    if (number.refused) {
        const std::string_view text = trimmed(number.token);
        return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    if (number.read.is_double()) return number.real;
    if (number.read.is_int64()) return number.read.get_int64();
    return number.read.get_uint64();
}

// Reads one value to its end, checking all of it. `depth` counts the containers around it; a
// value inside kMaxBodyDepth of them is too deep, whatever it is. With `out`, the value is also
// kept as nlohmann's document holds it (a key given twice keeps its last value), so that an
// id's compact text is what it always was.
bool read_value(od::value value, std::size_t depth, Json* out);

bool read_array(od::array array, std::size_t depth, Json* out) {
    if (out) *out = Json::array();
    for (simdjson::simdjson_result<od::value> item : array) {
        od::value element;
        if (std::move(item).get(element) != SUCCESS) return false;
        if (!read_value(element, depth + 1, out ? &out->emplace_back() : nullptr)) return false;
    }
    return true;
}

// A member's key checked, and with `out` the member's place in it. Out of line for the same
// reason as read_scalar.
[[gnu::noinline]] bool read_key(od::field& member, Json* out, Json*& slot) {
    std::string_view key;
    std::string scratch;
    if (!key_text(member, key, scratch)) return false;
    slot = out ? &(*out)[std::string(key)] : nullptr;
    return true;
}

bool read_object(od::object object, std::size_t depth, Json* out) {
    if (out) *out = Json::object();
    for (simdjson::simdjson_result<od::field> item : object) {
        od::field member;
        Json* slot = nullptr;
        if (std::move(item).get(member) != SUCCESS || !read_key(member, out, slot)) return false;
        if (!read_value(member.value(), depth + 1, slot)) return false;
    }
    return true;
}

// A value that holds no other: out of line, so that the frames of a deep nesting hold only
// what the containers need (under the sanitizers every local of every inlined case would stay
// in each frame, and 1024 of them would not fit the stack).
[[gnu::noinline]] bool read_scalar(od::value value, od::json_type type, Json* out) {
    switch (type) {
        case od::json_type::number: {
            Number number;
            if (!read_number(value, number)) return false;
            if (out) *out = number_document(number);
            return true;
        }
        case od::json_type::string: {
            std::string_view text;
            std::string scratch;
            if (!string_text(value, text, scratch)) return false;
            if (out) *out = std::string(text);
            return true;
        }
        case od::json_type::boolean: {
            bool flag = false;
            if (value.get_bool().get(flag) != SUCCESS) return false;
            if (out) *out = flag;
            return true;
        }
        case od::json_type::null: {
            bool is_null = false;
            if (value.is_null().get(is_null) != SUCCESS || !is_null) return false;
            if (out) *out = nullptr;
            return true;
        }
        default:
            return false;
    }
}

bool read_value(od::value value, std::size_t depth, Json* out) {
    od::json_type type;
    if (depth >= kMaxBodyDepth || value.type().get(type) != SUCCESS) return false;
    if (type == od::json_type::array) {
        od::array array;
        return value.get_array().get(array) == SUCCESS && read_array(array, depth, out);
    }
    if (type == od::json_type::object) {
        od::object object;
        return value.get_object().get(object) == SUCCESS && read_object(object, depth, out);
    }
    return read_scalar(value, type, out);
}

// Whether a number's token is a count of at most 18 digits, which is its own compact text.
bool is_plain_count(std::string_view token) {
    return !token.empty() && token.size() <= 18 && (token[0] != '0' || token.size() == 1) &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A document's compact text as nlohmann writes it (no spaces, keys in byte order), with a number
// kept as its text written as it came.
void write_compact(const Json& value, std::string& out) {
    if (value.is_binary()) {
        out.append(value.get_binary().begin(), value.get_binary().end());
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!std::exchange(first, false)) out += ',';
            write_compact(item, out);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
            if (!std::exchange(first, false)) out += ',';
            out += Json(key).dump();
            out += ':';
            write_compact(item, out);
        }
        out += '}';
    } else {
        out += value.dump();
    }
}

// The compact JSON text of an event's id. ActivityWatch's ids are counts, whose text is taken as
// it lies; the number is left unread, which is safe for a number alone: the event's object steps
// over it and reads what follows as its next token. Any other id goes through the document,
// where a number that no double gives back exactly keeps its text, inside an array or object too.
bool read_id(od::value value, std::string& id) {
    const std::string_view token = trimmed(value.raw_json_token());
    if (is_plain_count(token)) {
        id.assign(token);
        return true;
    }
    Json document;
    if (!read_value(value, kEventDepth, &document)) return false;
    id.clear();
    write_compact(document, id);
    return true;
}

bool read_timestamp(od::value value, Instant& timestamp) {
    std::string_view text;
    if (value.get_string().get(text) != SUCCESS) return false;
    const std::optional<Instant> start = parse_instant(text);
    if (!start) return false;
    timestamp = *start;
    return true;
}

// A JSON number of any kind, as the double nearest to it.
bool read_duration(od::value value, double& duration) {
    Number number;
    if (!read_number(value, number)) return false;
    duration = number.real;
    return true;
}

// An optional text member: the text when it is a string, none for any other value.
bool read_text_member(od::value value, std::optional<std::string>& slot) {
    od::json_type type;
    if (value.type().get(type) != SUCCESS) return false;
    if (type != od::json_type::string) {
        slot.reset();
        return read_value(value, kEventDepth + 1, nullptr);
    }
    std::string_view text;
    std::string scratch;
    if (!string_text(value, text, scratch)) return false;
    slot.emplace(text);
    return true;
}

// Which of the names a key spelt as it lies in the body is exactly (Names.size() for none).
template <const auto& Names, std::size_t I = 0>
std::size_t plain_key(const char* raw) {
    if constexpr (I == Names.size()) {
        return I;
    } else {
        constexpr std::string_view name = Names[I];
        if (raw[name.size()] == '"' && std::memcmp(raw, name.data(), name.size()) == 0) return I;
        return plain_key<Names, I + 1>(raw);
    }
}

// Which of the names a member's key is (Names.size() for none of them); none when the key is
// not a valid string. The names need no escapes, so spelt plainly, as ActivityWatch sends them,
// they are matched where they lie; any other key is unescaped first, which checks it.
template <const auto& Names>
std::optional<std::size_t> which_key(od::field& member) {
    const char* raw = member.key().raw();
    if (const std::size_t plain = plain_key<Names>(raw); plain < Names.size()) return plain;
    std::string_view key;
    std::string scratch;
    if (!key_text(member, key, scratch)) return std::nullopt;
    return std::find(Names.begin(), Names.end(), key) - Names.begin();
}

constexpr std::array<std::string_view, 3> kDataKeys = {"app", "title", "status"};

bool read_data(od::value value, EventData& read) {
    od::json_type type;
    if (value.type().get(type) != SUCCESS) return false;
    if (type != od::json_type::object) return read_value(value, kEventDepth, nullptr);
    od::object object;
    if (value.get_object().get(object) != SUCCESS) return false;
    std::optional<std::string>* const slots[] = {&read.app, &read.title, &read.status};
    for (simdjson::simdjson_result<od::field> item : object) {
        od::field member;
        if (std::move(item).get(member) != SUCCESS) return false;
        const std::optional<std::size_t> key = which_key<kDataKeys>(member);
        if (!key) return false;
        if (!(*key < kDataKeys.size() ? read_text_member(member.value(), *slots[*key])
                                      : read_value(member.value(), kEventDepth + 1, nullptr)))
            return false;
    }
    return true;
}

enum EventKey : std::size_t { kId, kTimestamp, kDuration, kData };
constexpr std::array<std::string_view, 4> kEventKeys = {"id", "timestamp", "duration", "data"};

// One element of an events body: an object holding each of the four keys exactly once.
bool read_event(od::value element, Event& event) {
    od::object object;
    if (element.get_object().get(object) != SUCCESS) return false;
    unsigned seen = 0;
    for (simdjson::simdjson_result<od::field> item : object) {
        od::field member;
        if (std::move(item).get(member) != SUCCESS) return false;
        const std::optional<std::size_t> key = which_key<kEventKeys>(member);
        if (!key) return false;
        if (*key == kEventKeys.size()) {
            if (!read_value(member.value(), kEventDepth, nullptr)) return false;
            continue;
        }
        if (seen & (1u << *key)) return false;
        seen |= 1u << *key;
        const bool read = *key == kId          ? read_id(member.value(), event.id)
                          : *key == kTimestamp ? read_timestamp(member.value(), event.timestamp)
                          : *key == kDuration  ? read_duration(member.value(), event.duration)
                                               : read_data(member.value(), event.data);
        if (!read) return false;
    }
    return seen == (1u << kEventKeys.size()) - 1;
}

bool read_event_list(od::parser& parser, simdjson::padded_string_view body,
                     std::vector<Event>& events) {
    od::document document;
    od::array list;
    if (parser.iterate(body).get(document) != SUCCESS || document.get_array().get(list) != SUCCESS)
        return false;
    events.reserve(std::min(body.size() / kLeastEventBytes + 1, kMaxDayEvents + 1));
    for (simdjson::simdjson_result<od::value> item : list) {
        od::value element;
        if (std::move(item).get(element) != SUCCESS || !read_event(element, events.emplace_back()))
            return false;
    }
    // Nothing but white space may follow: past the last token there is no location left.
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// The body where it lies when its string has room for the reader's padding behind it, else a
// copy of it in `copy`.
simdjson::padded_string_view padded_body(const std::string& body, simdjson::padded_string& copy) {
    simdjson::padded_string_view view(body);
    if (view.padding() >= simdjson::SIMDJSON_PADDING) return view;
    copy = simdjson::padded_string(body);
    return copy;
}

// A whole body as nlohmann's document, by the event reader's rules: any JSON number, U+FFFD for
// a lone surrogate, a key given twice keeping its last value, nothing but white space after it.
bool read_document(od::parser& parser, simdjson::padded_string_view body, Json& out) {
    od::document document;
    bool scalar = false;
    if (parser.iterate(body).get(document) != SUCCESS ||
        document.is_scalar().get(scalar) != SUCCESS)
        return false;
    if (scalar) {
        // simdjson gives no value of a scalar document; as the one element of an array it has
        // one, and the array holds one element exactly when the body is that scalar alone.
        Json list;
        if (!read_document(parser, simdjson::padded_string("[" + std::string(body) + "]"), list) ||
            list.size() != 1)
            return false;
        out = std::move(list[0]);
        return true;
    }
    od::value root;
    return document.get_value().get(root) == SUCCESS && read_value(root, 0, &out) &&
           document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

Result<Json> read_body(const std::string& body) {
    simdjson::padded_string copy;
    od::parser parser;
    Json document;
    if (!read_document(parser, padded_body(body, copy), document))
        return fail(Err::activitywatch_offline);
    return document;
}

Result<std::vector<Event>> read_events(const std::string& body) {
    simdjson::padded_string copy;
    od::parser parser;
    std::vector<Event> events;
    if (!read_event_list(parser, padded_body(body, copy), events))
        return fail(Err::activitywatch_offline);
    return events;
}

}  // namespace orvik
