// orvik-contract: prints, as one JSON object, what the page must agree with:
//   {"actions": [every action name of the dispatcher's table],
//    "replies": {RECORD: [reply values], ...}}
// Each reply record is written by the core's own reply builders, once filled (every optional
// member set, every list holding a filled item and a default one) and once as a default record
// (every optional none, every list empty), so the values together show each member's name and
// every JSON kind it can take. The UI's drift test reads this and compares it with its own
// declarations. Stored records are filled by walking their field tables, so a field added
// there is filled without a change here.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "actions/exports.hpp"
#include "actions/payload_rules.hpp"
#include "base/json_forms.hpp"
#include "base/record_fields.hpp"
#include "orvik/dispatch.hpp"
#include "orvik/reply_text.hpp"

namespace {

using namespace orvik;
using fields::at;
using fields::Type;

const Instant kInstant = Instant{std::chrono::seconds(1'717'977'600)};

template <class R>
R filled() {
    R record{};
    for (const fields::Field& f : fields::schema_for<R>()) {
        void* slot = f.slot(&record);
        switch (f.type) {
            case Type::text:
                at<std::string>(slot) = "x";
                break;
            case Type::opt_text:
                at<std::optional<std::string>>(slot) = "x";
                break;
            case Type::boolean:
                at<bool>(slot) = true;
                break;
            case Type::u8:
                at<std::uint8_t>(slot) = 1;
                break;
            case Type::i64:
                at<std::int64_t>(slot) = 1;
                break;
            case Type::instant:
                at<Instant>(slot) = kInstant;
                break;
            case Type::opt_instant:
                at<std::optional<Instant>>(slot) = kInstant;
                break;
            case Type::text_list:
                at<std::vector<std::string>>(slot) = {"x"};
                break;
            case Type::window_list:
                at<std::vector<ImportWindow>>(slot) = {filled<ImportWindow>(), {}};
                break;
            case Type::rule_list:
                at<std::vector<ExactRule>>(slot) = {filled<ExactRule>(), {}};
                break;
        }
    }
    return record;
}

// The records kept in memory only have no field table; their every member is set here.
ConnectorState filled_connector() {
    return ConnectorState{
        .state = "x",
        .buckets = {Bucket{.id = "x", .hostname = "x", .type = "x"}, {}},
        .selectedBucket = "x",
        .lastImportCount = 1,
        .missingTitles = true,
    };
}

DayMetrics filled_metrics() {
    return DayMetrics{
        .day = "x",
        .trackedSeconds = 1,
        .suggestedSeconds = 1,
        .approvedSeconds = 1,
        .reviewedSuggestionSeconds = 1,
        .correctSuggestionSeconds = 1,
        .manualSeconds = 1,
        .unknownSeconds = 1,
        .reviewSeconds = 1,
        .corrections = 1,
        .entryCount = 1,
        .rating = 1,
    };
}

Snapshot filled_snapshot() {
    return Snapshot{
        .clients = {filled<Client>(), {}},
        .entries = {filled<Entry>(), {}},
        .settings = filled<Settings>(),
        .connector = filled_connector(),
        .metrics = {filled_metrics(), {}},
        .feedback = filled<Feedback>(),
        .demo = true,
        .dataDirectory = "x",
    };
}

}  // namespace

int main() {
    Json actions = Json::array();
    for (const std::string_view name : action_names()) actions.push_back(std::string(name));

    Json replies = Json::object();
    replies["Client"] = Json::array({client_to_value(filled<Client>()), client_to_value({})});
    replies["ConnectorState"] =
        Json::array({connector_to_value(filled_connector()), connector_to_value({})});
    replies["Entry"] = Json::array({entry_to_value(filled<Entry>()), entry_to_value({})});
    replies["ExportFile"] = Json::array({export_file("x", "x")});
    replies["Ok"] = Json::array({ok_reply()});
    replies["Snapshot"] =
        Json::array({snapshot_to_value(filled_snapshot()), snapshot_to_value({})});
    replies["Updated"] = Json::array({updated_reply(1)});

    Json out = Json::object();
    out["actions"] = std::move(actions);
    out["replies"] = std::move(replies);
    const std::string text = reply_text(out) + "\n";
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
