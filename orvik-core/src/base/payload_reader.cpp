// The stored payloads' full reader: one SAX pass straight into the record, following the
// field table. The reader keeps a bitmask of the keys it has seen (duplicates, missing required
// keys) and skips the value of an unknown key by counting its nesting depth.
#include "base/json_forms.hpp"

// SSE2 lets the reader copy the plain runs of a text sixteen bytes at a time; without it (or
// built with MORVALE_PORTABLE_READERS) RapidJSON copies a byte at a time.
#if defined(__SSE2__) && !defined(MORVALE_PORTABLE_READERS) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "base/ordered_reader.hpp"
#include "base/record_fields.hpp"
#include "base/utf8.hpp"

namespace orvik {

namespace {

using fields::at;
using fields::Field;
using fields::Schema;
using fields::Type;

class PayloadReader {
  public:
    // check_escapes: the text has a backslash, so a decoded text may hold a "\\u" escape.
    // keep: the record's fields (bits by declaration order) whose texts are stored; the texts of
    // the others are read by the same rules and dropped.
    PayloadReader(const Schema& schema, void* record, bool check_escapes, std::uint32_t keep)
        : root_schema_(&schema), root_(record), check_escapes_(check_escapes), keep_(keep) {}

    bool finished() const { return finished_; }

    // RapidJSON's handler interface: each call returns false to stop the reading.
    bool Null() {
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

    bool Int(int v) { return Int64(v); }
    bool Uint(unsigned v) { return Uint64(v); }

    bool Int64(std::int64_t v) {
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
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }

    bool String(const char* data, rapidjson::SizeType size, bool) {
        if (skipped()) return true;
        if (depth_ == 0) return false;
        const std::string_view v(data, size);
        if (check_escapes_ && !escapes_well_formed(v)) return false;
        Frame& f = frames_[depth_ - 1];
        const Field& fd = f.schema->fields[f.field];
        void* slot = fd.slot(f.record);
        const bool kept = (f.keep >> f.field) & 1;
        if (f.in_list) {
            if (fd.type != Type::text_list) return false;
            if (kept) at<std::vector<std::string>>(slot).emplace_back(v);
            return true;
        }
        f.field = -1;
        switch (fd.type) {
            case Type::text:
                if (kept) at<std::string>(slot) = v;
                return true;
            case Type::opt_text:
                if (kept) at<std::optional<std::string>>(slot) = v;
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

    bool StartObject() {
        if (skip_depth_ > 0 || skip_next_) return start_skipped();
        if (depth_ == 0) {
            if (finished_) return false;
            push(*root_schema_, root_, keep_);
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (!f.in_list || depth_ == kMaxDepth) return false;
        const Field& fd = f.schema->fields[f.field];
        if (fd.type == Type::window_list) {
            push(fields::kWindowSchema,
                 &at<std::vector<ImportWindow>>(fd.slot(f.record)).emplace_back(),
                 fields::kAllFields);
        } else if (fd.type == Type::rule_list) {
            push(fields::kRuleSchema, &at<std::vector<ExactRule>>(fd.slot(f.record)).emplace_back(),
                 fields::kAllFields);
        } else {
            return false;
        }
        return true;
    }

    bool Key(const char* data, rapidjson::SizeType size, bool) {
        if (skip_depth_ > 0) return true;
        Frame& f = frames_[depth_ - 1];
        const int index = find_key(f, std::string_view(data, size));
        if (index < 0) {
            skip_next_ = true;
            return true;
        }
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
        if ((f.seen & f.schema->required_mask) != f.schema->required_mask) return false;
        --depth_;
        if (depth_ == 0) finished_ = true;
        return true;
    }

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
        Frame& f = frames_[depth_ - 1];
        f.in_list = false;
        f.field = -1;
        return true;
    }

  private:
    static constexpr int kMaxDepth = 2;      // a record, and an object inside one of its lists
    static constexpr int kMaxNesting = 256;  // unknown values included

    struct Frame {
        const Schema* schema = nullptr;
        void* record = nullptr;
        std::uint32_t seen = 0;
        int field = -1;  // the member whose value comes next
        int last = -1;   // the member read last, to guess the next key
        bool in_list = false;
        std::uint32_t keep = fields::kAllFields;
    };

    void push(const Schema& schema, void* record, std::uint32_t keep) {
        frames_[depth_++] = Frame{&schema, record, 0, -1, -1, false, keep};
    }

    // Payloads are written in declaration order, so the key after the last one is tried first.
    static int find_key(const Frame& f, std::string_view k) {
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
        return std::memchr(v.data(), 0xED, v.size()) == nullptr || is_well_formed_utf8(v);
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

    // RapidJSON reads nested values by recursion, so a row nested without bound (no writer of
    // ours goes past three levels) would run the thread off its stack.
    bool start_skipped() {
        skip_next_ = false;
        if (depth_ + skip_depth_ >= kMaxNesting) return false;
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

    static const Field& take(Frame& f) {
        const Field& fd = f.schema->fields[f.field];
        f.field = -1;
        return fd;
    }

    const Schema* root_schema_;
    void* root_;
    bool check_escapes_;
    std::uint32_t keep_;
    Frame frames_[kMaxDepth];
    int depth_ = 0;
    int skip_depth_ = 0;
    bool skip_next_ = false;
    bool finished_ = false;
};

// A text the ordered reader leaves is read here by RapidJSON's SAX reader, which checks the
// whole text (one value, nothing but white space after it) at a fraction of the cost of
// nlohmann's lexer, and decides. The UTF-8 check is done first over the whole text in one fast
// pass (the reader's own goes byte by byte), so the reader's SIMD copy of plain runs can be
// used.
template <class R>
Result<R> read_fully(std::string_view payload, std::uint32_t keep) {
    const TextScan scan = scan_payload(payload);
    if (!scan.valid) return fail(Err::storage);
    // A NUL-terminated copy with room behind it: the SIMD scan loads aligned 16-byte blocks,
    // which may reach up to 15 bytes past the terminator. The reader decodes the texts in
    // place in it, so nothing is copied a second time.
    thread_local std::string buffer;
    buffer.reserve(payload.size() + 16);
    buffer.assign(payload);
    thread_local rapidjson::Reader reader;

    R record{};
    PayloadReader handler(fields::schema_for<R>(), &record, scan.has_backslash, keep);
    rapidjson::InsituStringStream stream(buffer.data());
    bool ok = false;
    try {
        ok = !reader.Parse<rapidjson::kParseInsituFlag>(stream, handler).IsError();
    } catch (...) {
        ok = false;
    }
    if (!ok || !handler.finished()) return fail(Err::storage);
    return record;
}

// A row as the writer wrote it is read by the ordered reader, any other by the full one.
template <class R>
Result<R> decode(std::string_view payload, std::uint32_t keep = fields::kAllFields) {
    R record{};
    if (read_in_written_order(payload, fields::schema_for<R>(), &record, keep)) return record;
    return read_fully<R>(payload, keep);
}

// The same into an Entry read into row after row. For an Entry the ordered reader sets every
// field it keeps and never touches the texts it drops, so those stay empty without clearing.
Status read_entry_into(std::string_view payload, Entry& into, std::uint32_t keep) {
    if (read_in_written_order(payload, fields::kEntrySchema, &into, keep)) return {};
    ORVIK_TRY_ASSIGN(into, read_fully<Entry>(payload, keep));
    return {};
}

}  // namespace

Result<Entry> decode_entry(std::string_view payload) {
    return decode<Entry>(payload);
}

namespace {

constexpr std::uint32_t entry_bit(std::string_view key) {
    for (std::size_t i = 0; i < fields::kEntryFields.size(); ++i)
        if (fields::kEntryFields[i].key == key) return std::uint32_t{1} << i;
    throw "not a field of Entry";  // a compile-time error, in a constant expression
}

constexpr std::uint32_t kOutline =
    entry_bit("day") | entry_bit("clientId") | entry_bit("suggestedClientId") | entry_bit("status");

}  // namespace

Result<Entry> decode_entry_outline(std::string_view payload) {
    return decode<Entry>(payload, kOutline);
}

Status read_entry(std::string_view payload, Entry& into) {
    return read_entry_into(payload, into, fields::kAllFields);
}

Status read_entry_outline(std::string_view payload, Entry& into) {
    return read_entry_into(payload, into, kOutline);
}

Result<Client> decode_client(std::string_view payload) {
    return decode<Client>(payload);
}

Result<Feedback> decode_feedback(std::string_view payload) {
    return decode<Feedback>(payload);
}

Result<Settings> decode_settings(std::string_view payload) {
    return decode<Settings>(payload);
}

}  // namespace orvik
