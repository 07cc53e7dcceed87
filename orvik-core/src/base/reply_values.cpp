// The reply values of the records: JSON values whose objects keep their keys sorted by bytes
// (nlohmann::json's default object does), a none and a non-finite float as null. The stored
// records are built from their field tables; the in-memory ones are spelt out here.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/json_forms.hpp"
#include "base/json_string.hpp"
#include "base/record_fields.hpp"
#include "base/utf8.hpp"

namespace orvik {

namespace {

Json float_value(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

template <class T, class Fn>
Json array_of(const std::vector<T>& list, Fn one) {
    Json out = Json::array();
    for (const auto& item : list) out.push_back(one(item));
    return out;
}

template <class R>
Json record_value(const R& record);

Json field_value(const std::string& v) {
    return v;
}
Json field_value(bool v) {
    return v;
}
Json field_value(std::uint8_t v) {
    return static_cast<unsigned>(v);
}
Json field_value(std::int64_t v) {
    return v;
}
Json field_value(Instant t) {
    return format_instant(t);
}
template <class T>
Json field_value(const std::optional<T>& v) {
    return v ? field_value(*v) : Json(nullptr);
}
template <class T>
Json field_value(const std::vector<T>& list) {
    if constexpr (std::is_same_v<T, std::string>) {
        return array_of(list, [](const std::string& s) { return Json(s); });
    } else {
        return array_of(list, record_value<T>);
    }
}

template <class R>
Json record_value(const R& record) {
    Json out = Json::object();
    fields::for_each_field(record, [&](const fields::Field& f, const auto& v) {
        out[std::string(f.key)] = field_value(v);
    });
    return out;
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
    out["rating"] = m.rating ? Json(static_cast<unsigned>(*m.rating)) : Json(nullptr);
    return out;
}

}  // namespace

Json entry_to_value(const Entry& e) {
    return record_value(e);
}

namespace {

// The indentation a member's line can take from its field's spelt-out line: two spaces a level,
// sixteen levels; an entry nested deeper has the rest written space by space.
constexpr std::size_t kSpelledIndent = 32;

// The entry's fields in the byte order of their keys, the order of its reply value's members,
// each with its line already written as the pretty text spells it: kSpelledIndent spaces and
// "key": , of which a member copies the indentation it needs and the key in one go.
struct PrettyField {
    const fields::Field* field;
    std::size_t offset;  // of the field's member in an Entry: found once, not called per entry
    std::string line;

    std::string_view key() const { return std::string_view(line).substr(kSpelledIndent); }
};

const std::array<PrettyField, fields::kEntryFields.size()>& entry_fields_by_key() {
    static const auto sorted = [] {
        std::array<PrettyField, fields::kEntryFields.size()> order{};
        Entry probe;
        const auto* base = reinterpret_cast<const char*>(&probe);
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i].field = &fields::kEntryFields[i];
            order[i].offset = static_cast<std::size_t>(
                static_cast<const char*>(fields::kEntryFields[i].slot(&probe)) - base);
            order[i].line.assign(kSpelledIndent, ' ');
            append_json_string(order[i].line, fields::kEntryFields[i].key, true);
            order[i].line += ": ";
        }
        std::ranges::sort(order, {}, [](const PrettyField& f) { return f.field->key; });
        return order;
    }();
    return sorted;
}

constexpr std::string_view kNull = "null";

// The most bytes put_pretty_scalar writes for the value in slot.
std::size_t pretty_scalar_bound(fields::Type type, void* slot) {
    switch (type) {
        case fields::Type::text:
            return json_string_bound(fields::at<const std::string>(slot).size());
        case fields::Type::opt_text: {
            const auto& v = fields::at<const std::optional<std::string>>(slot);
            return v ? json_string_bound(v->size()) : kNull.size();
        }
        case fields::Type::boolean:
            return 5;
        case fields::Type::instant:
            return kInstantMaxLength + 2;
        default:  // an Entry has no other kind of field
            return kNull.size();
    }
}

char* put_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// A new line, `indent` spaces and the member's key.
char* put_member_line(char* out, const PrettyField& f, std::size_t indent) {
    *out++ = '\n';
    if (indent <= kSpelledIndent)
        return put_text(out, std::string_view(f.line).substr(kSpelledIndent - indent));
    out = std::fill_n(out, indent - kSpelledIndent, ' ');
    return put_text(out, f.line);
}

char* put_pretty_scalar(char* out, fields::Type type, void* slot) {
    switch (type) {
        case fields::Type::text:
            return put_json_string(out, fields::at<const std::string>(slot));
        case fields::Type::opt_text: {
            const auto& v = fields::at<const std::optional<std::string>>(slot);
            return v ? put_json_string(out, *v) : put_text(out, kNull);
        }
        case fields::Type::boolean:
            return put_text(out, fields::at<const bool>(slot) ? "true" : "false");
        case fields::Type::instant:
            *out++ = '"';
            out = put_instant(out, fields::at<const Instant>(slot));
            *out++ = '"';
            return out;
        default:
            return put_text(out, kNull);
    }
}

}  // namespace

// Sized first, then written in one go: the backup writes a hundred thousand of these, and a
// check of the room left for every byte was most of their cost.
void append_pretty_entry(std::string& out, const Entry& entry, int level) {
    const auto indent = static_cast<std::size_t>(2 * (level + 1));
    // Only read through the slots below.
    auto* base = reinterpret_cast<char*>(const_cast<Entry*>(&entry));
    std::size_t bound = 3 + indent;  // "{", and "\n", the closing indent and "}"
    for (const PrettyField& f : entry_fields_by_key())
        bound += 2 + indent + f.key().size() + pretty_scalar_bound(f.field->type, base + f.offset);

    const std::size_t old_size = out.size();
    if (out.capacity() - old_size < bound) out.reserve(old_size + bound);  // grows by doubling
    out.resize_and_overwrite(old_size + bound, [&](char* data, std::size_t) {
        char* p = data + old_size;
        *p++ = '{';
        bool first = true;
        for (const PrettyField& f : entry_fields_by_key()) {
            if (!first) *p++ = ',';
            first = false;
            p = put_member_line(p, f, indent);
            p = put_pretty_scalar(p, f.field->type, base + f.offset);
        }
        *p++ = '\n';
        p = std::fill_n(p, indent - 2, ' ');
        *p++ = '}';
        return static_cast<std::size_t>(p - data);
    });
}

Json entries_to_value(const std::vector<Entry>& entries) {
    return array_of(entries, entry_to_value);
}

Json client_to_value(const Client& c) {
    return record_value(c);
}

Json clients_to_value(const std::vector<Client>& clients) {
    return array_of(clients, client_to_value);
}

Json feedback_to_value(const Feedback& f) {
    return record_value(f);
}

Json settings_to_value(const Settings& s) {
    return record_value(s);
}

Json connector_to_value(const ConnectorState& c) {
    Json out = Json::object();
    out["state"] = c.state;
    out["buckets"] = array_of(c.buckets, bucket_value);
    out["selectedBucket"] = field_value(c.selectedBucket);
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

}  // namespace orvik
