/*
 * Turns the stored records into JSON payload text and back, and builds the reply values and their
 * text. Encoding writes each record field by field through PayloadWriter, in the same key order as
 * the field tables, which lets the reader guess each next key. Decoding first scans the payload
 * for malformed UTF-8 and NUL bytes, then runs RapidJSON's SAX reader with a PayloadReader that
 * fills a value-initialized record through a Schema of member pointers and a bitmask of seen keys.
 * Replies are built as Json values and written by ReplyWriter, either compact or indented by two
 * spaces, with floats in their shortest round-trip form.
 */
#include "orvik/json_forms.hpp"

// SSE2 lets the reader copy the plain runs of a text sixteen bytes at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvik {

namespace {

// ---------------------------------------------------------------------------------------------
// Payload texts: written straight into one string, field by field, in declaration order.

// The UTF-8 sequence at p by Unicode's table of well-formed byte sequences (no overlongs, no
// surrogates, nothing past U+10FFFF): its length when it is well-formed, else the length of
// its longest well-formed beginning, at least 1, which is what one U+FFFD replaces.
struct Utf8Step {
    // Bytes to step over; for a malformed sequence, the number of bytes that one U+FFFD stands
    // for.
    std::size_t length;
    bool valid;
};

// Example: E2 82 41 stops at i = 2 with {2, false}, so one U+FFFD covers E2 82 and 41 is read
// next; a lone 80 or C0 takes the else branch and gives {1, false}.
Utf8Step utf8_step(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 start only overlong two-byte forms, and F5 and above start nothing, so both fall
    // to the else branch.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        // Only the second byte has a narrowed range: E0 needs A0 or more to rule out overlong
        // forms, and ED stops at 9F so the surrogates D800 to DFFF cannot be spelled.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        // F0 needs 90 or more against overlong forms, and F4 stops at 8F so nothing goes past
        // U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < need; ++i) {
        // Running out of bytes counts as malformed; i is then the number of bytes that did fit, at
        // least 1.
        if (i >= left || p[i] < lo || p[i] > hi) return {i, false};
        // From the third byte on, any continuation byte from 80 to BF is accepted.
        lo = 0x80;
        hi = 0xBF;
    }
    return {need, true};
}

// Length of the well-formed UTF-8 sequence at p, or 0. The JSON reader refuses anything
// else, so a payload text holding it would make its row unreadable.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const Utf8Step step = utf8_step(p, left);
    return step.valid ? step.length : 0;
}

// Appends v as a JSON string: only the quotation mark, the backslash and the characters below
// U+0020 escaped, everything else as it is. Malformed UTF-8 is written as U+FFFD when
// `replace_invalid`, else the append stops and false is returned.
bool append_json_string(std::string& out, std::string_view v, bool replace_invalid) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    const std::size_t n = v.size();
    out += '"';
    // The plain bytes still to copy go out in one append when an escape or a replacement
    // interrupts them, and once more at the end.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // A valid multibyte sequence stays inside the run and is copied as it is.
        if (c >= 0x80) {
            const Utf8Step step = utf8_step(p + i, n - i);
            if (!step.valid) {
                // out keeps what was written so far; PayloadWriter::text turns this false into a
                // failed finish, so the partial text is never returned.
                if (!replace_invalid) return false;
                out.append(v.data() + run, i - run);
                out += "\xEF\xBF\xBD";
                // The malformed bytes are passed over by moving run beyond them, so only the
                // replacement reaches out.
                run = i + step.length;
            }
            i += step.length;
            continue;
        }
        // Printable ASCII other than the quotation mark and the backslash, including 7F, needs no
        // escape.
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(v.data() + run, i - run);
        out += '\\';
        switch (c) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '\b':
                out += 'b';
                break;
            case '\t':
                out += 't';
                break;
            case '\n':
                out += 'n';
                break;
            case '\f':
                out += 'f';
                break;
            case '\r':
                out += 'r';
                break;
            // Every other control character gets the six-character form, 0x1B as u001b after the
            // backslash; the high nibble here is always 0 or 1.
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        // The escaped byte is consumed and the next run starts right after it.
        run = ++i;
    }
    // Flushes the last run, which is the whole text when nothing needed escaping or replacing.
    out.append(v.data() + run, n - run);
    out += '"';
    return true;
}

// Builds one payload object in out_: open, then a key followed by one value call per member, then
// close and a single finish; key reads the last character, so open must come first.
class PayloadWriter {
  public:
    explicit PayloadWriter(std::size_t reserve) { out_.reserve(reserve); }

    void open() { out_ += '{'; }
    void close() { out_ += '}'; }

    // The key of the next member, with the comma that separates it from the one before.
    PayloadWriter& key(std::string_view name) {
        // Right after open() the last character is '{', so the first member gets no comma: after
        // open(), key("id") writes "id": and the next key writes ,"day":.
        if (out_.back() != '{') out_ += ',';
        out_ += '"';
        // Key names are written without escaping; the names passed in this file are fixed plain
        // literals.
        out_ += name;
        out_ += "\":";
        return *this;
    }

    void text(std::string_view v);
    void boolean(bool v) { out_ += v ? "true" : "false"; }
    void null() { out_ += "null"; }
    void integer(std::int64_t v) { out_ += std::to_string(v); }
    void instant(Instant t) {
        out_ += '"';
        append_instant(out_, t);
        out_ += '"';
    }
    // An absent optional becomes null, which PayloadReader::Null resets back to empty on reading.
    void opt_text(const std::optional<std::string>& v) { v ? text(*v) : null(); }
    void opt_instant(const std::optional<Instant>& t) { t ? instant(*t) : null(); }

    void texts(const std::vector<std::string>& list) {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i != 0) out_ += ',';
            text(list[i]);
        }
        out_ += ']';
    }

    // Each element is wrapped in braces by open() and close(), so write_one only writes its keys
    // and its first key gets no comma.
    template <class T, class Fn>
    void objects(const std::vector<T>& list, Fn write_one) {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i != 0) out_ += ',';
            open();
            write_one(*this, list[i]);
            close();
        }
        out_ += ']';
    }

    // One malformed text anywhere fails the whole payload with Err::storage instead of storing a
    // row the reader would refuse; out_ is moved out, so finish is called once.
    Result<std::string> finish() {
        if (!valid_) return fail(Err::storage);
        return std::move(out_);
    }

  private:
    std::string out_;
    bool valid_ = true;
};

void PayloadWriter::text(std::string_view v) {
    if (!append_json_string(out_, v, false)) valid_ = false;
}

// A reserve guess only: each text plus its two quotes and a comma; escapes can exceed it at the
// cost of a reallocation.
std::size_t text_bytes(const std::vector<std::string>& list) {
    std::size_t n = 0;
    for (const auto& s : list) n += s.size() + 3;
    return n;
}

// Keys follow kWindowFields' order, as write_rule below follows kRuleFields, so the reader's
// next-key guess hits.
void write_window(PayloadWriter& w, const ImportWindow& window) {
    w.key("start").instant(window.start);
    w.key("end").opt_instant(window.end);
}

void write_rule(PayloadWriter& w, const ExactRule& rule) {
    w.key("app").text(rule.app);
    w.key("title").text(rule.title);
    w.key("clientId").text(rule.clientId);
}

// ---------------------------------------------------------------------------------------------
// Payload readers: one SAX pass straight into the record. Each record type is described by a
// table of its fields; the reader keeps a bitmask of the keys it has seen (duplicates, missing
// required keys) and skips the value of an unknown key by counting its nesting depth.

enum class Type : std::uint8_t {
    text,
    opt_text,
    boolean,
    u8,
    i64,
    instant,
    opt_instant,
    text_list,
    window_list,
    rule_list,
};

// Maps a member's C++ type to the Type the reader dispatches on; any other type stops at the
// static_assert, so a new member type needs its own Type and its own handling in the reader.
template <class T>
constexpr Type type_of() {
    if constexpr (std::is_same_v<T, std::string>)
        return Type::text;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return Type::opt_text;
    else if constexpr (std::is_same_v<T, bool>)
        return Type::boolean;
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return Type::u8;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return Type::i64;
    else if constexpr (std::is_same_v<T, Instant>)
        return Type::instant;
    else if constexpr (std::is_same_v<T, std::optional<Instant>>)
        return Type::opt_instant;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return Type::text_list;
    else if constexpr (std::is_same_v<T, std::vector<ImportWindow>>)
        return Type::window_list;
    else {
        static_assert(std::is_same_v<T, std::vector<ExactRule>>);
        return Type::rule_list;
    }
}

// slot turns a type-erased record pointer into the address of one of its members; type says which
// T at<T> may cast that address to.
struct Field {
    std::string_view key;
    Type type;
    bool required;
    void* (*slot)(void* record);
};

// Splits a pointer-to-member type into its class and its member type.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Class = C;
    using Value = T;
};

// One instantiation per member pointer yields a plain function pointer, which a constexpr Field
// table can hold.
template <auto M>
void* member_slot(void* record) {
    return &(static_cast<typename MemberOf<decltype(M)>::Class*>(record)->*M);
}

// A field read from the key `key` into the member M; optional members may be absent or null,
// every other member is required unless `required` says otherwise.
template <auto M>
constexpr Field field(std::string_view key, std::optional<bool> required = std::nullopt) {
    // Requiredness follows the type unless given: Entry::clientId is an optional text, so not
    // required; Entry::groupBreak is a bool marked false, so it may be absent, yet null still
    // fails because Null accepts only optional types.
    constexpr Type type = type_of<typename MemberOf<decltype(M)>::Value>();
    const bool optional = type == Type::opt_text || type == Type::opt_instant;
    return Field{key, type, required.value_or(!optional), &member_slot<M>};
}

// required_mask has bit i set for each required field at index i of fields.
struct Schema {
    const Field* fields;
    int count;
    std::uint32_t required_mask;
};

template <std::size_t N>
constexpr Schema schema_of(const std::array<Field, N>& fields) {
    // The seen and required masks are 32 bits, one bit per field; kEntryFields, the largest table
    // here, has 17 fields.
    static_assert(N <= 32);
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].required) mask |= 1u << i;
    }
    return Schema{fields.data(), static_cast<int>(N), mask};
}

// Index order matches encode_entry's key order, so find_key's guess hits; a different order would
// only cost the fallback search.
constexpr std::array kEntryFields = {
    field<&Entry::id>("id"),
    field<&Entry::day>("day"),
    field<&Entry::start>("start"),
    field<&Entry::end>("end"),
    field<&Entry::app>("app"),
    field<&Entry::title>("title"),
    field<&Entry::clientId>("clientId"),
    field<&Entry::suggestedClientId>("suggestedClientId"),
    field<&Entry::matchKind>("matchKind"),
    field<&Entry::matchEvidence>("matchEvidence"),
    field<&Entry::description>("description"),
    field<&Entry::activity>("activity"),
    field<&Entry::billable>("billable"),
    field<&Entry::status>("status"),
    field<&Entry::edited>("edited"),
    field<&Entry::manual>("manual"),
    field<&Entry::groupBreak>("groupBreak", false),  // absent reads as false, null fails
};

constexpr std::array kClientFields = {
    field<&Client::id>("id"),
    field<&Client::name>("name"),
    field<&Client::color>("color"),
    field<&Client::aliases>("aliases"),
    field<&Client::archived>("archived"),
};

constexpr std::array kFeedbackFields = {
    field<&Feedback::day>("day"),
    field<&Feedback::rating>("rating"),
    field<&Feedback::note>("note"),
};

constexpr std::array kWindowFields = {
    field<&ImportWindow::start>("start"),
    field<&ImportWindow::end>("end"),
};

constexpr std::array kRuleFields = {
    field<&ExactRule::app>("app"),
    field<&ExactRule::title>("title"),
    field<&ExactRule::clientId>("clientId"),
};

constexpr std::array kSettingsFields = {
    field<&Settings::locale>("locale"),
    field<&Settings::timezone>("timezone"),
    field<&Settings::importEnabled>("importEnabled"),
    field<&Settings::importWindows>("importWindows"),
    field<&Settings::bucketId>("bucketId"),
    field<&Settings::excludedApps>("excludedApps"),
    field<&Settings::excludedTerms>("excludedTerms"),
    field<&Settings::retentionDays>("retentionDays"),
    field<&Settings::orvikStartedAt>("orvikStartedAt"),
    field<&Settings::lastSyncAt>("lastSyncAt"),
    field<&Settings::exactRules>("exactRules"),
};

// Each Schema points into a namespace-scope constexpr array, which lives for the whole program.
constexpr Schema kEntrySchema = schema_of(kEntryFields);
constexpr Schema kClientSchema = schema_of(kClientFields);
constexpr Schema kFeedbackSchema = schema_of(kFeedbackFields);
constexpr Schema kWindowSchema = schema_of(kWindowFields);
constexpr Schema kRuleSchema = schema_of(kRuleFields);
constexpr Schema kSettingsSchema = schema_of(kSettingsFields);

// The cast is only right when T matches the field's Type; each caller picks T from the Type it has
// just checked.
template <class T>
T& at(void* slot) {
    return *static_cast<T*>(slot);
}

// A SAX handler that writes into the record as values arrive: frames_ holds the open objects, at
// most the record and one list element; Key sets a frame's field and taking its value clears it;
// an unknown key's value is dropped through skip_next_ for a scalar or skip_depth_ for a whole
// object or array.
class PayloadReader {
  public:
    // check_escapes: the text has a backslash, so a decoded text may hold a "\\u" escape.
    PayloadReader(const Schema& schema, void* record, bool check_escapes)
        : root_schema_(&schema), root_(record), check_escapes_(check_escapes) {}

    bool finished() const { return finished_; }

    // RapidJSON's handler interface: each call returns false to stop the reading.
    bool Null() {
        // Null is taken only by optional members; any other member, a bare null or a null list
        // element stops the read.
        if (skipped()) return true;
        Frame* f = member();
        if (f == nullptr) return false;
        const Field& fd = take(*f);
        if (fd.type == Type::opt_text) {
            at<std::optional<std::string>>(fd.slot(f->record)).reset();
        } else if (fd.type == Type::opt_instant) {
            at<std::optional<Instant>>(fd.slot(f->record)).reset();
        } else {
            return false;
        }
        return true;
    }

    bool Bool(bool v) {
        if (skipped()) return true;
        Frame* f = member();
        if (f == nullptr) return false;
        const Field& fd = take(*f);
        if (fd.type != Type::boolean) return false;
        at<bool>(fd.slot(f->record)) = v;
        return true;
    }

    // RapidJSON reports numbers that fit in 32 bits through Int and Uint; both are forwarded so
    // all checks live in Int64 and Uint64.
    bool Int(int v) { return Int64(v); }
    bool Uint(unsigned v) { return Uint64(v); }

    bool Int64(std::int64_t v) {
        // Non-negative values go through Uint64 so a u8 member accepts them; a negative value fits
        // only an i64 member, so a rating of -1 fails.
        if (v >= 0) return Uint64(static_cast<std::uint64_t>(v));
        if (skipped()) return true;
        Frame* f = member();
        if (f == nullptr) return false;
        const Field& fd = take(*f);
        if (fd.type != Type::i64) return false;
        at<std::int64_t>(fd.slot(f->record)) = v;
        return true;
    }

    bool Uint64(std::uint64_t v) {
        if (skipped()) return true;
        Frame* f = member();
        if (f == nullptr) return false;
        const Field& fd = take(*f);
        // Past INT64_MAX an i64 member fails; a u8 member takes 0 to 255, so a rating of 300
        // fails.
        if (fd.type == Type::i64 && v <= std::numeric_limits<std::int64_t>::max()) {
            at<std::int64_t>(fd.slot(f->record)) = static_cast<std::int64_t>(v);
            return true;
        }
        if (fd.type == Type::u8 && v <= 255) {
            at<std::uint8_t>(fd.slot(f->record)) = static_cast<std::uint8_t>(v);
            return true;
        }
        return false;
    }

    // A fraction or an exponent never reads as an integer, not even 14.0.
    bool Double(double) { return skipped(); }
    // RapidJSON calls RawNumber only when numbers are parsed as strings, a flag decode never
    // passes.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }

    bool String(const char* data, rapidjson::SizeType size, bool) {
        if (skipped()) return true;
        // A bare string as the whole payload is refused.
        if (depth_ == 0) return false;
        const std::string_view v(data, size);
        // Only checked when the raw payload had a backslash; without one, every decoded text is
        // the raw bytes scan_payload already checked.
        if (check_escapes_ && !escapes_well_formed(v)) return false;
        Frame& f = frames_[depth_ - 1];
        const Field& fd = f.schema->fields[f.field];
        void* slot = fd.slot(f.record);
        // Strings inside a list fit only a text list; a string where a window or rule object
        // belongs stops the read.
        if (f.in_list) {
            if (fd.type != Type::text_list) return false;
            at<std::vector<std::string>>(slot).emplace_back(v);
            return true;
        }
        // Clearing field marks the member as taken.
        f.field = -1;
        switch (fd.type) {
            case Type::text:
                at<std::string>(slot) = v;
                return true;
            case Type::opt_text:
                at<std::optional<std::string>>(slot) = v;
                return true;
            case Type::instant:
            case Type::opt_instant: {
                const auto t = parse_instant(v);
                if (!t) return false;
                if (fd.type == Type::instant) {
                    at<Instant>(slot) = *t;
                } else {
                    at<std::optional<Instant>>(slot) = *t;
                }
                return true;
            }
            default:
                return false;
        }
    }

    // At depth 0 the root record opens, once; deeper, an object is allowed only as an element of a
    // window or rule list, so an object under a plain key or inside a list element's member stops
    // the read.
    bool StartObject() {
        if (skip_depth_ > 0 || skip_next_) return start_skipped();
        if (depth_ == 0) {
            if (finished_) return false;
            push(*root_schema_, root_);
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (!f.in_list || depth_ == kMaxDepth) return false;
        const Field& fd = f.schema->fields[f.field];
        if (fd.type == Type::window_list) {
            // The frame points into the vector's new last element; that frame is popped at the
            // element's EndObject, before the next emplace_back can move the vector's storage.
            push(kWindowSchema, &at<std::vector<ImportWindow>>(fd.slot(f.record)).emplace_back());
        } else if (fd.type == Type::rule_list) {
            push(kRuleSchema, &at<std::vector<ExactRule>>(fd.slot(f.record)).emplace_back());
        } else {
            return false;
        }
        return true;
    }

    // An unknown key marks its value, scalar or container, to be dropped; a known key met twice in
    // one object stops the read.
    bool Key(const char* data, rapidjson::SizeType size, bool) {
        // Keys inside a skipped container are ignored without a lookup.
        if (skip_depth_ > 0) return true;
        Frame& f = frames_[depth_ - 1];
        const int index = find_key(f, std::string_view(data, size));
        if (index < 0) {
            skip_next_ = true;
            return true;
        }
        // Bit index equals field index, the same bits schema_of put in required_mask.
        const std::uint32_t bit = 1u << index;
        if ((f.seen & bit) != 0) return false;
        f.seen |= bit;
        f.field = index;
        f.last = index;
        return true;
    }

    bool EndObject(rapidjson::SizeType) {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Frame& f = frames_[depth_ - 1];
        // Required keys are checked when the object closes: an entry without status lacks bit 13,
        // so the masks differ and the read stops.
        if ((f.seen & f.schema->required_mask) != f.schema->required_mask) return false;
        --depth_;
        // finished_ is set only when the root record closes; decode refuses a parse that never got
        // here.
        if (depth_ == 0) finished_ = true;
        return true;
    }

    // An array is allowed only as the value of a text, window or rule list member, and never
    // inside another array.
    bool StartArray() {
        if (skip_depth_ > 0 || skip_next_) return start_skipped();
        if (depth_ == 0) return false;
        Frame& f = frames_[depth_ - 1];
        if (f.in_list) return false;
        const Type type = f.schema->fields[f.field].type;
        if (type != Type::text_list && type != Type::window_list && type != Type::rule_list) {
            return false;
        }
        f.in_list = true;
        return true;
    }

    bool EndArray(rapidjson::SizeType) {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        // The list member is done; the frame is back to expecting a key.
        Frame& f = frames_[depth_ - 1];
        f.in_list = false;
        f.field = -1;
        return true;
    }

  private:
    static constexpr int kMaxDepth = 2;  // a record, and an object inside one of its lists

    struct Frame {
        const Schema* schema = nullptr;
        void* record = nullptr;
        // Bits of the keys met so far in this object.
        std::uint32_t seen = 0;
        int field = -1;  // the member whose value comes next
        int last = -1;   // the member read last, to guess the next key
        bool in_list = false;
    };

    void push(const Schema& schema, void* record) { frames_[depth_++] = Frame{&schema, record}; }

    // Payloads are written in declaration order, so the key after the last one is tried first.
    static int find_key(const Frame& f, std::string_view k) {
        // After day, index 1, the guess is index 2, start, found with one compare; a miss falls
        // back to scanning from the front.
        const int guess = f.last + 1;
        if (guess < f.schema->count && f.schema->fields[guess].key == k) return guess;
        for (int i = 0; i < f.schema->count; ++i) {
            if (f.schema->fields[i].key == k) return i;
        }
        return -1;
    }

    // The reader checks the raw bytes, but a "\u" escape of a lone low surrogate would come
    // out as the bytes ED B0..BF, which are no UTF-8; every such sequence starts with ED.
    static bool escapes_well_formed(std::string_view v) {
        // Without an ED byte no surrogate can be present, so the byte-by-byte check is skipped.
        if (std::memchr(v.data(), 0xED, v.size()) == nullptr) return true;
        const auto* p = reinterpret_cast<const unsigned char*>(v.data());
        for (std::size_t i = 0; i < v.size();) {
            if (p[i] < 0x80) {
                ++i;
                continue;
            }
            // A result of 0 means a malformed sequence, such as ED A0 80 from an escaped
            // surrogate.
            const std::size_t len = utf8_sequence(p + i, v.size() - i);
            if (len == 0) return false;
            i += len;
        }
        return true;
    }

    // True when the scalar value at hand belongs to an unknown key and is to be dropped.
    bool skipped() {
        if (skip_depth_ > 0) return true;
        if (skip_next_) {
            skip_next_ = false;
            return true;
        }
        return false;
    }

    // A container under an unknown key opens a skip level; each nested start adds one and each end
    // removes one, so skipping stops at its matching close.
    bool start_skipped() {
        skip_next_ = false;
        ++skip_depth_;
        return true;
    }

    // The frame whose member takes a scalar now; none for a bare scalar or a list element
    // (scalar elements are only texts, handled by String).
    Frame* member() {
        if (depth_ == 0) return nullptr;
        Frame& f = frames_[depth_ - 1];
        return f.in_list ? nullptr : &f;
    }

    // Key sets field before each member value, so the index is in range here; clearing it marks
    // the member as taken.
    static const Field& take(Frame& f) {
        const Field& fd = f.schema->fields[f.field];
        f.field = -1;
        return fd;
    }

    const Schema* root_schema_;
    void* root_;
    bool check_escapes_;
    Frame frames_[kMaxDepth];
    int depth_ = 0;
    int skip_depth_ = 0;
    bool skip_next_ = false;
    bool finished_ = false;
};

// One pass over a payload before it is parsed: well-formed UTF-8 and no NUL byte (the
// reader would take it for the end), eight ASCII bytes at a time where it can. It also tells
// whether there is any backslash, the only way to spell a surrogate escape.
struct TextScan {
    bool valid = true;
    bool has_backslash = false;
};

// Eight-byte words whose high bits are all clear are pure ASCII and checked for NUL and backslash
// in one go; every other position goes byte by byte, and a byte of 80 or more starts a UTF-8
// sequence check.
TextScan scan_payload(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // XOR with eight backslashes turns each backslash byte into zero, so the same zero-byte test
    // finds backslashes.
    constexpr std::uint64_t kBackslashes = kOnes * '\\';
    // Borrowing from a zero byte sets its high bit in w - kOnes, and & ~w keeps it only where w's
    // byte had it clear; with all high bits already known clear, a nonzero result means some byte
    // is zero.
    const auto has_zero_byte = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
    TextScan scan;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        // A word holding a byte of 80 or more, or fewer than eight bytes left, falls to the byte
        // path from i on.
        if (n - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            if ((word & kHighs) == 0) {
                if (has_zero_byte(word)) return TextScan{false, false};
                scan.has_backslash = scan.has_backslash || has_zero_byte(word ^ kBackslashes);
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c == 0) return TextScan{false, false};
            scan.has_backslash = scan.has_backslash || c == '\\';
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence(p + i, n - i);
        if (len == 0) return TextScan{false, false};
        i += len;
    }
    return scan;
}

// Every store load runs this once per row, so it is RapidJSON's SAX reader, which checks the
// whole text (one value, nothing but white space after it) at a fraction of the cost of
// nlohmann's lexer. The UTF-8 check is done here over the whole text in one fast pass (the
// reader's own goes byte by byte), so the reader's SIMD copy of plain runs can be used.
template <class R>
Result<R> decode(std::string_view payload, const Schema& schema) {
    // Checks run cheapest first: the scan, then the parse, then whether the root record closed.
    const TextScan scan = scan_payload(payload);
    if (!scan.valid) return fail(Err::storage);
    // A NUL-terminated copy with room behind it: the SIMD scan loads aligned 16-byte blocks,
    // which may reach up to 15 bytes past the terminator.
    thread_local std::string buffer;
    // reserve before assign keeps the 16 spare bytes; the thread_local buffer keeps its capacity
    // between calls on one thread.
    buffer.reserve(payload.size() + 16);
    buffer.assign(payload);
    thread_local rapidjson::Reader reader;

    // Value-initialized, so a member whose key is absent, such as an optional or groupBreak, keeps
    // its default.
    R record{};
    PayloadReader handler(schema, &record, scan.has_backslash);
    rapidjson::StringStream stream(buffer.c_str());
    bool ok = false;
    // Handler work such as emplace_back or string assignment can throw; any exception reads as a
    // storage failure instead of leaving the parse.
    try {
        ok = !reader.Parse<rapidjson::kParseNoFlags>(stream, handler).IsError();
    } catch (...) {
        ok = false;
    }
    if (!ok || !handler.finished()) return fail(Err::storage);
    return record;
}

// ---------------------------------------------------------------------------------------------
// Reply values.

Json instant_value(Instant t) {
    return format_instant(t);
}

Json opt_instant_value(const std::optional<Instant>& t) {
    return t ? instant_value(*t) : Json(nullptr);
}

Json opt_text_value(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json float_value(double v) {
    // JSON has no NaN or infinity, so those become null.
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

template <class T, class Fn>
Json array_of(const std::vector<T>& list, Fn one) {
    Json out = Json::array();
    for (const auto& item : list) out.push_back(one(item));
    return out;
}

Json text_list_value(const std::vector<std::string>& list) {
    return array_of(list, [](const std::string& s) { return Json(s); });
}

Json window_value(const ImportWindow& w) {
    return Json{{"start", instant_value(w.start)}, {"end", opt_instant_value(w.end)}};
}

Json rule_value(const ExactRule& r) {
    return Json{{"app", r.app}, {"title", r.title}, {"clientId", r.clientId}};
}

Json bucket_value(const Bucket& b) {
    return Json{{"id", b.id}, {"hostname", b.hostname}, {"type", b.type}};
}

Json day_metrics_value(const DayMetrics& m) {
    Json out = Json::object();
    out["day"] = m.day;
    out["trackedSeconds"] = float_value(m.trackedSeconds);
    out["suggestedSeconds"] = float_value(m.suggestedSeconds);
    out["approvedSeconds"] = float_value(m.approvedSeconds);
    out["reviewedSuggestionSeconds"] = float_value(m.reviewedSuggestionSeconds);
    out["correctSuggestionSeconds"] = float_value(m.correctSuggestionSeconds);
    out["manualSeconds"] = float_value(m.manualSeconds);
    out["unknownSeconds"] = float_value(m.unknownSeconds);
    out["reviewSeconds"] = float_value(m.reviewSeconds);
    out["corrections"] = m.corrections;
    out["entryCount"] = m.entryCount;
    // The optional rating is written as an unsigned number, or null when absent.
    out["rating"] = m.rating ? Json(static_cast<unsigned>(*m.rating)) : Json(nullptr);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reply texts. nlohmann's own dump writes a float with Grisu2, which now and then gives one
// digit more than the shortest text that reads back (6385.1500000000005 for 6385.15 +
// 5e-13); the replies promise the shortest, so the text is written here with std::to_chars,
// laid out as nlohmann lays out a float (fixed notation for decimal exponents -4 to 15,
// ".0" after a whole number). Everything else follows nlohmann's dump; malformed UTF-8
// (a data directory path, say) comes out as U+FFFD.

void append_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The sign is written apart, so -0.0 comes out as -0.0 and the digit work below sees a
    // positive value.
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits, as "d.ddde+XX".
    char sci[32];
    // Example: 6385.15 gives 6.38515e+03, so digits is 638515, k = 6, exponent = 3 and n = 4.
    const auto written = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(written.ptr - sci));
    const std::size_t e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars takes no leading plus sign, so it is stepped over; a minus sign is kept.
    std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1),
                    text.data() + text.size(), exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // the decimal point sits after n digits
    constexpr int kMinExp = -4;
    // digits10 of double is 15, the largest n still written in fixed notation.
    constexpr int kMaxExp = std::numeric_limits<double>::digits10;
    // Whole numbers: 100 gives digits 1 with n = 3, written as 1, two zeros and .0, so 100.0.
    if (k <= n && n <= kMaxExp) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExp) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (kMinExp < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // Scientific form otherwise: 1e20 has n = 21 and gives 1e+20, the exponent padded to at
        // least two digits.
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        const int e = n - 1;
        out += e < 0 ? "e-" : "e+";
        const int magnitude = e < 0 ? -e : e;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    }
}

// Writes a Json value as text; indent 0 gives one compact line, any other indent puts each element
// and each closing bracket on its own line, level times indent spaces in, while empty arrays and
// objects stay [] and {}.
class ReplyWriter {
  public:
    explicit ReplyWriter(int indent) : indent_(indent) {}

    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::boolean:
                out_ += v.get<bool>() ? "true" : "false";
                break;
            case Json::value_t::number_integer:
                out_ += std::to_string(v.get<std::int64_t>());
                break;
            case Json::value_t::number_unsigned:
                out_ += std::to_string(v.get<std::uint64_t>());
                break;
            case Json::value_t::number_float:
                append_float(out_, v.get<double>());
                break;
            case Json::value_t::string:
                // Reply texts replace malformed UTF-8 with U+FFFD, so this append never stops
                // early.
                append_json_string(out_, v.get_ref<const std::string&>(), true);
                break;
            case Json::value_t::array: {
                if (v.empty()) {
                    out_ += "[]";
                    break;
                }
                out_ += '[';
                bool first = true;
                for (const auto& element : v) {
                    if (!first) out_ += ',';
                    first = false;
                    line(level + 1);
                    value(element, level + 1);
                }
                line(level);
                out_ += ']';
                break;
            }
            case Json::value_t::object: {
                if (v.empty()) {
                    out_ += "{}";
                    break;
                }
                out_ += '{';
                bool first = true;
                for (const auto& [key, member] : v.items()) {
                    if (!first) out_ += ',';
                    first = false;
                    line(level + 1);
                    append_json_string(out_, key, true);
                    out_ += indent_ > 0 ? ": " : ":";
                    value(member, level + 1);
                }
                line(level);
                out_ += '}';
                break;
            }
            default:
                out_ += "null";
                break;  // null; binary and discarded never occur in replies
        }
    }

    std::string take() { return std::move(out_); }

  private:
    void line(int level) {
        if (indent_ == 0) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level * indent_), ' ');
    }

    int indent_;
    std::string out_;
};

}  // namespace

Result<std::string> encode_entry(const Entry& e) {
    // A reserve guess: 400 bytes for keys and fixed-size values plus the variable texts; running
    // over only reallocates.
    PayloadWriter w(400 + e.id.size() + e.app.size() + e.title.size() + e.matchEvidence.size() +
                    e.description.size());
    w.open();
    // Keys follow kEntryFields' order, which find_key's guess relies on.
    w.key("id").text(e.id);
    w.key("day").text(e.day);
    w.key("start").instant(e.start);
    w.key("end").instant(e.end);
    w.key("app").text(e.app);
    w.key("title").text(e.title);
    w.key("clientId").opt_text(e.clientId);
    w.key("suggestedClientId").opt_text(e.suggestedClientId);
    w.key("matchKind").text(e.matchKind);
    w.key("matchEvidence").text(e.matchEvidence);
    w.key("description").text(e.description);
    w.key("activity").text(e.activity);
    w.key("billable").boolean(e.billable);
    w.key("status").text(e.status);
    w.key("edited").boolean(e.edited);
    w.key("manual").boolean(e.manual);
    // groupBreak is always written, though the reader also accepts it missing.
    w.key("groupBreak").boolean(e.groupBreak);
    w.close();
    return w.finish();
}

Result<std::string> encode_client(const Client& c) {
    PayloadWriter w(96 + c.id.size() + c.name.size() + c.color.size() + text_bytes(c.aliases));
    w.open();
    w.key("id").text(c.id);
    w.key("name").text(c.name);
    w.key("color").text(c.color);
    w.key("aliases").texts(c.aliases);
    w.key("archived").boolean(c.archived);
    w.close();
    return w.finish();
}

Result<std::string> encode_feedback(const Feedback& f) {
    PayloadWriter w(48 + f.day.size() + f.note.size());
    w.open();
    w.key("day").text(f.day);
    // The u8 rating is written as a plain integer, which the reader takes back through Uint64 as
    // long as it is at most 255.
    w.key("rating").integer(f.rating);
    w.key("note").text(f.note);
    w.close();
    return w.finish();
}

Result<std::string> encode_settings(const Settings& s) {
    std::size_t rules = 0;
    for (const auto& r : s.exactRules)
        rules += 40 + r.app.size() + r.title.size() + r.clientId.size();
    // Reserve guess: 80 bytes per window, 40 plus the texts per rule, and the two text lists.
    PayloadWriter w(400 + 80 * s.importWindows.size() + text_bytes(s.excludedApps) +
                    text_bytes(s.excludedTerms) + rules);
    w.open();
    w.key("locale").text(s.locale);
    w.key("timezone").text(s.timezone);
    w.key("importEnabled").boolean(s.importEnabled);
    w.key("importWindows").objects(s.importWindows, write_window);
    w.key("bucketId").opt_text(s.bucketId);
    w.key("excludedApps").texts(s.excludedApps);
    w.key("excludedTerms").texts(s.excludedTerms);
    w.key("retentionDays").integer(s.retentionDays);
    w.key("orvikStartedAt").opt_instant(s.orvikStartedAt);
    w.key("lastSyncAt").opt_instant(s.lastSyncAt);
    w.key("exactRules").objects(s.exactRules, write_rule);
    w.close();
    return w.finish();
}

Result<Entry> decode_entry(std::string_view payload) {
    // decode checks UTF-8, structure, value types and required keys; any failure gives
    // Err::storage.
    return decode<Entry>(payload, kEntrySchema);
}

Result<Client> decode_client(std::string_view payload) {
    return decode<Client>(payload, kClientSchema);
}

Result<Feedback> decode_feedback(std::string_view payload) {
    return decode<Feedback>(payload, kFeedbackSchema);
}

Result<Settings> decode_settings(std::string_view payload) {
    return decode<Settings>(payload, kSettingsSchema);
}

Json entry_to_value(const Entry& e) {
    Json out = Json::object();
    out["id"] = e.id;
    out["day"] = e.day;
    out["start"] = instant_value(e.start);
    out["end"] = instant_value(e.end);
    out["app"] = e.app;
    out["title"] = e.title;
    out["clientId"] = opt_text_value(e.clientId);
    out["suggestedClientId"] = opt_text_value(e.suggestedClientId);
    out["matchKind"] = e.matchKind;
    out["matchEvidence"] = e.matchEvidence;
    out["description"] = e.description;
    out["activity"] = e.activity;
    out["billable"] = e.billable;
    out["status"] = e.status;
    out["edited"] = e.edited;
    out["manual"] = e.manual;
    out["groupBreak"] = e.groupBreak;
    return out;
}

Json entries_to_value(const std::vector<Entry>& entries) {
    return array_of(entries, entry_to_value);
}

Json client_to_value(const Client& c) {
    return Json{{"id", c.id},
                {"name", c.name},
                {"color", c.color},
                {"aliases", text_list_value(c.aliases)},
                {"archived", c.archived}};
}

Json clients_to_value(const std::vector<Client>& clients) {
    return array_of(clients, client_to_value);
}

Json feedback_to_value(const Feedback& f) {
    return Json{{"day", f.day}, {"rating", static_cast<unsigned>(f.rating)}, {"note", f.note}};
}

Json settings_to_value(const Settings& s) {
    Json out = Json::object();
    out["locale"] = s.locale;
    out["timezone"] = s.timezone;
    out["importEnabled"] = s.importEnabled;
    out["importWindows"] = array_of(s.importWindows, window_value);
    out["bucketId"] = opt_text_value(s.bucketId);
    out["excludedApps"] = text_list_value(s.excludedApps);
    out["excludedTerms"] = text_list_value(s.excludedTerms);
    out["retentionDays"] = s.retentionDays;
    out["orvikStartedAt"] = opt_instant_value(s.orvikStartedAt);
    out["lastSyncAt"] = opt_instant_value(s.lastSyncAt);
    out["exactRules"] = array_of(s.exactRules, rule_value);
    return out;
}

Json connector_to_value(const ConnectorState& c) {
    Json out = Json::object();
    out["state"] = c.state;
    out["buckets"] = array_of(c.buckets, bucket_value);
    out["selectedBucket"] = opt_text_value(c.selectedBucket);
    out["lastImportCount"] = c.lastImportCount;
    out["missingTitles"] = c.missingTitles;
    return out;
}

Json metrics_to_value(const std::vector<DayMetrics>& metrics) {
    return array_of(metrics, day_metrics_value);
}

Json snapshot_to_value(const Snapshot& s) {
    Json out = Json::object();
    out["clients"] = clients_to_value(s.clients);
    out["entries"] = entries_to_value(s.entries);
    out["settings"] = settings_to_value(s.settings);
    out["connector"] = connector_to_value(s.connector);
    out["metrics"] = metrics_to_value(s.metrics);
    out["feedback"] = s.feedback ? feedback_to_value(*s.feedback) : Json(nullptr);
    out["demo"] = s.demo;
    out["dataDirectory"] = s.dataDirectory;
    return out;
}

std::string reply_text(const Json& value) {
    // Compact text with no line breaks or spaces; pretty_text below indents by two spaces.
    ReplyWriter writer(0);
    writer.value(value, 0);
    return writer.take();
}

std::string pretty_text(const Json& value) {
    ReplyWriter writer(2);
    writer.value(value, 0);
    return writer.take();
}

}  // namespace orvik
