#include "actions/exports.hpp"

#include <date/tz.h>
#include <charconv>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "actions/metrics.hpp"
#include "actions/payload_rules.hpp"
#include "base/text.hpp"

namespace orvik {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kCsvHeader = "date;client;start;end;hours;description;billable";
constexpr std::string_view kRowEnd = "\r\n";

constexpr const char* kDefinitionAccuracy =
    "correctSuggestionSeconds / reviewedSuggestionSeconds; approved suggestions only";
constexpr const char* kDefinitionCoverage =
    "suggestedSeconds / trackedSeconds, excluding manual and ignored entries";
constexpr const char* kDefinitionReviewSeconds =
    "foreground time while explicit review mode is active";
constexpr const char* kExcludedNotice =
    "No client names, window titles, application names, matching rules, or feedback notes are "
    "included.";
constexpr int kSchemaVersion = 1;

Json export_file(std::string filename, std::string content) {
    return Json{{"filename", std::move(filename)}, {"content", std::move(content)}};
}

// A spreadsheet would run a cell that starts like a formula, even behind white space, so such
// a cell is turned into plain text with a leading apostrophe.
bool looks_like_formula(std::string_view text) {
    if (!text.empty() && (text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) return true;
    const std::string rest = trim_white_space(text);
    if (rest.empty()) return false;
    const char first = rest.front();
    return first == '=' || first == '+' || first == '-' || first == '@';
}

void append_cell(std::string& out, std::string_view text) {
    out += '"';
    if (looks_like_formula(text)) out += '\'';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string hours_text(double seconds) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds / 3600.0,
                                            std::chars_format::fixed, 6);
    if (error != std::errc{}) return "0.000000";  // cannot happen for a finite length
    return std::string(buffer, end);
}

std::string wall_clock(Instant t, const date::time_zone* zone) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
    return date::format("%H:%M:%S", date::make_zoned(zone, seconds).get_local_time());
}

std::string client_cell(const Entry& entry, const std::vector<Client>& clients,
                        const Settings& settings) {
    if (!entry.clientId) return {};
    if (*entry.clientId == "internal")
        return settings.locale == "sv" ? "Intern tid" : "Internal time";
    for (const Client& client : clients)
        if (client.id == *entry.clientId) return client.name;
    return {};
}

Result<const date::time_zone*> find_zone(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return fail(Err::invalid_input);
    }
}

// pretty_text answers "null" when it cannot write; a report or backup is always an object.
Result<std::string> write_pretty(const Json& value) {
    std::string text = pretty_text(value);
    if (text == "null") return fail(Err::storage);
    return text;
}

// The entries are most of a backup; one JSON tree of all of them would cost several times the
// file's size in memory. Each entry is written on its own and set into the pretty text where
// the empty list stands, indented as the whole tree would have indented it (two levels deep).
// The place is unique: only members of the outer object stand two spaces in, and a line break
// inside a text is always escaped.
Status splice_entries(std::string& content, const std::vector<Entry>& entries) {
    if (entries.empty()) return {};
    constexpr std::string_view kEmptyList = "\n  \"entries\": []";
    const std::size_t at = content.find(kEmptyList);
    if (at == std::string::npos) return fail(Err::storage);

    const std::size_t list_at = at + kEmptyList.size() - 2;
    std::string out = content.substr(0, list_at);
    out += "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ORVIK_TRY_ASSIGN(const std::string entry, write_pretty(entry_to_value(entries[i])));
        if (i > 0) out += ",\n";
        out += "    ";
        for (const char c : entry) {
            out += c;
            if (c == '\n') out += "    ";
        }
    }
    out += "\n  ]";
    out.append(content, list_at + 2);
    content = std::move(out);
    return {};
}

Json feedback_list_to_value(const std::vector<Feedback>& feedback) {
    Json list = Json::array();
    for (const Feedback& item : feedback) list.push_back(feedback_to_value(item));
    return list;
}

Json optional_instant(const std::optional<Instant>& t) {
    return t ? Json(format_instant(*t)) : Json(nullptr);
}

}  // namespace

Result<Json> build_csv_export(Core& core, const Json& payload) {
    ORVIK_TRY_ASSIGN(const std::string from, require_text(read_text(payload, "from")));
    ORVIK_TRY_ASSIGN(const std::string to, require_text(read_text(payload, "to")));
    ORVIK_TRY(day_bounds(from, core.settings.timezone));
    ORVIK_TRY(day_bounds(to, core.settings.timezone));
    if (from > to) return fail(Err::invalid_input);

    ORVIK_TRY_ASSIGN(std::vector<Entry> entries, load_entries(core));
    std::erase_if(entries, [&](const Entry& entry) {
        return entry.status != "approved" || entry.day < from || entry.day > to;
    });
    if (entries.empty()) return fail(Err::nothing_to_export);
    ORVIK_TRY_ASSIGN(const std::vector<Client> clients, load_clients(core));
    ORVIK_TRY_ASSIGN(const date::time_zone* zone, find_zone(core.settings.timezone));

    std::string content;
    content += kByteOrderMark;
    content += kCsvHeader;
    content += kRowEnd;
    for (const Entry& entry : entries) {
        const std::string cells[] = {
            entry.day,
            client_cell(entry, clients, core.settings),
            wall_clock(entry.start, zone),
            wall_clock(entry.end, zone),
            hours_text(entry_seconds(entry)),
            entry.description,
            entry.billable ? "true" : "false",
        };
        bool first = true;
        for (const std::string& cell : cells) {
            if (!first) content += ';';
            first = false;
            append_cell(content, cell);
        }
        content += kRowEnd;
    }
    return export_file("morvale-" + from + "-" + to + ".csv", std::move(content));
}

Result<Json> build_metrics_report(Core& core) {
    const Instant now = core.now();
    std::string filename = "morvale-orvik-" + today_in_zone(now) + ".json";
    Json report = {
        {"schemaVersion", kSchemaVersion},
        {"generatedAt", format_instant(now)},
        {"timezone", core.settings.timezone},
        {"demo", core.demo},
        {"orvikStartedAt", optional_instant(core.settings.orvikStartedAt)},
    };
    ORVIK_TRY_ASSIGN(const std::vector<DayMetrics> days, compute_day_metrics(core));
    report["days"] = metrics_to_value(days);
    report["definitions"] = {
        {"accuracy", kDefinitionAccuracy},
        {"coverage", kDefinitionCoverage},
        {"reviewSeconds", kDefinitionReviewSeconds},
    };
    report["excluded"] = kExcludedNotice;
    ORVIK_TRY_ASSIGN(std::string content, write_pretty(report));
    return export_file(std::move(filename), std::move(content));
}

Result<Json> build_private_backup(Core& core) {
    const Instant now = core.now();
    std::string filename = "morvale-private-backup-" + today_in_zone(now) + ".json";
    Json backup = {
        {"schemaVersion", kSchemaVersion},
        {"exportedAt", format_instant(now)},
        {"demo", core.demo},
        {"settings", settings_to_value(core.settings)},
    };
    ORVIK_TRY_ASSIGN(const std::vector<Client> clients, load_clients(core));
    ORVIK_TRY_ASSIGN(std::vector<Entry> entries, load_entries(core));
    ORVIK_TRY_ASSIGN(const std::vector<Feedback> feedback, load_feedback(core.db));
    // The metrics come from the lists just loaded: a second full read of the entries would
    // see the same rows under the same lock.
    ORVIK_TRY_ASSIGN(const std::vector<DayMetrics> metrics,
                     compute_day_metrics(core.db, entries, feedback));
    backup["clients"] = clients_to_value(clients);
    backup["entries"] = Json::array();  // written in place below
    backup["feedback"] = feedback_list_to_value(feedback);
    backup["metrics"] = metrics_to_value(metrics);
    ORVIK_TRY_ASSIGN(std::string content, write_pretty(backup));
    ORVIK_TRY(splice_entries(content, entries));
    return export_file(std::move(filename), std::move(content));
}

}  // namespace orvik
