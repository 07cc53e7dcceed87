// The reply values of the records: JSON values whose objects keep their keys sorted by bytes
// (nlohmann::json's default object does), a none and a non-finite float as null. The stored
// records are built from their field tables; the in-memory ones are spelt out here.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_forms.hpp"
#include "base/record_fields.hpp"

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
