#include "actions/exports.hpp"

#include <charconv>
#include <filesystem>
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

// A spreadsheet would run a cell that starts like a formula, even behind white space, so such
// a cell is turned into plain text with a leading apostrophe.
bool looks_like_formula(std::string_view text) {
    if (!text.empty() && (text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) return true;
    const std::string_view rest = white_space_trimmed(text);
    if (rest.empty()) return false;
    const char first = rest.front();
    return first == '=' || first == '+' || first == '-' || first == '@';
}

void append_cell(std::string& out, std::string_view text) {
    out += '"';
    if (looks_like_formula(text)) out += '\'';
    for (auto quote = text.find('"'); quote != std::string_view::npos; quote = text.find('"')) {
        out.append(text.substr(0, quote + 1));
        out += '"';
        text.remove_prefix(quote + 1);
    }
    out.append(text);
    out += '"';
}

std::string hours_text(double seconds) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds / 3600.0,
                                            std::chars_format::fixed, 6);
    if (error != std::errc{}) return "0.000000";  // cannot happen for a finite length
    return std::string(buffer, end);
}

std::string_view client_cell(const Entry& entry, const std::vector<Client>& clients,
                             const Settings& settings) {
    if (!entry.clientId) return {};
    if (*entry.clientId == "internal")
        return settings.locale == "sv" ? "Intern tid" : "Internal time";
    for (const Client& client : clients)
        if (client.id == *entry.clientId) return client.name;
    return {};
}

// The size of the store's file (0 when it cannot be read), which the payloads make most of: an
// export reserves its room from it, so that its text is not moved while it grows. The space is
// only reserved: what the export does not fill is never touched.
std::size_t store_file_bytes(const Core& core) {
    std::error_code ignored;
    const auto file =
        std::filesystem::path(core.data_directory) / (core.demo ? kDemoFileName : kLiveFileName);
    const std::uintmax_t bytes = std::filesystem::file_size(file, ignored);
    return ignored ? 0 : static_cast<std::size_t>(bytes);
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

Json export_file(std::string filename, std::string content) {
    return Json{{"filename", std::move(filename)}, {"content", std::move(content)}};
}

// One pass: every entry is read by the same rules, and its outline (status and day) decides
// whether it is exported; only those are read whole, each written into the file as it comes,
// so no list of entries is ever held. The clients are read first for that; their failure
// counts only once there is a row to write, as it would had they been read after the entries.
Result<Json> build_csv_export(Core& core, const Json& payload) {
    ORVIK_TRY_ASSIGN(const std::string from, require_text(read_text(payload, "from")));
    ORVIK_TRY_ASSIGN(const std::string to, require_text(read_text(payload, "to")));
    ORVIK_TRY(day_bounds(from, core.settings.timezone));
    ORVIK_TRY(day_bounds(to, core.settings.timezone));
    if (from > to) return fail(Err::invalid_input);
    ORVIK_TRY_ASSIGN(WallClock wall_clock, WallClock::in_zone(core.settings.timezone));
    const Result<std::vector<Client>> clients = load_clients(core);

    // A row is shorter than its entry's payload but for a long client name (its description's
    // quotes are doubled where the payload escapes them, its other cells are short); a file
    // that outgrows the room still grows as any text does.
    std::string content;
    content.reserve(store_file_bytes(core));
    content += kByteOrderMark;
    content += kCsvHeader;
    content += kRowEnd;
    bool kept = false;
    Entry entry;
    ORVIK_TRY(
        for_each_entry_outline(core, [&](std::string_view payload, const Entry& outline) -> Status {
            if (outline.status != "approved" || outline.day < from || outline.day > to) return {};
            kept = true;
            if (!clients) return std::unexpected(clients.error());
            ORVIK_TRY(read_entry(payload, entry));
            const std::string start = wall_clock(entry.start);
            const std::string end = wall_clock(entry.end);
            const std::string hours = hours_text(entry_seconds(entry));
            const std::string_view cells[] = {
                entry.day,         client_cell(entry, *clients, core.settings), start, end, hours,
                entry.description, entry.billable ? "true" : "false",
            };
            bool first = true;
            for (const std::string_view cell : cells) {
                if (!first) content += ';';
                first = false;
                append_cell(content, cell);
            }
            content += kRowEnd;
            return {};
        }));
    if (!kept) return fail(Err::nothing_to_export);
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
    return export_file(std::move(filename), pretty_text(report));
}

// One pass: the entries are read once, each written straight into the file's text in its
// place and counted into the metrics on the way; no list of them and no tree of the whole
// backup is ever held. The members before "entries" and those after it are each written as a
// small object of their own, which the pretty form lets join exactly as the whole would read.
Result<Json> build_private_backup(Core& core) {
    const Instant now = core.now();
    std::string filename = "morvale-private-backup-" + today_in_zone(now) + ".json";
    ORVIK_TRY_ASSIGN(const std::vector<Client> clients, load_clients(core));
    ORVIK_TRY_ASSIGN(const std::vector<Feedback> feedback, load_feedback(core.db));

    const Json head = {
        {"clients", clients_to_value(clients)}, {"demo", core.demo}, {"entries", Json::array()}};
    std::string content = pretty_text(head);
    constexpr std::string_view kEmptyListAtEnd = "[]\n}";
    if (!content.ends_with(kEmptyListAtEnd)) return fail(Err::storage);
    content.resize(content.size() - kEmptyListAtEnd.size());
    // The entries' pretty texts are most of a backup, and each is less than twice its payload.
    content.reserve(content.size() + 2 * store_file_bytes(core));

    content += '[';
    DayMetricsBuilder metrics(feedback);
    bool first = true;
    ORVIK_TRY(for_each_entry(core, [&](Entry&& entry) {
        metrics.add(entry);
        content += first ? "\n    " : ",\n    ";
        first = false;
        append_pretty_entry(content, entry, 2);
    }));
    content += first ? "]" : "\n  ]";
    ORVIK_TRY_ASSIGN(const std::vector<DayMetrics> days, metrics.finish(core.db));

    const Json tail = {
        {"exportedAt", format_instant(now)},
        {"feedback", feedback_list_to_value(feedback)},
        {"metrics", metrics_to_value(days)},
        {"schemaVersion", kSchemaVersion},
        {"settings", settings_to_value(core.settings)},
    };
    const std::string rest = pretty_text(tail);
    content += ',';
    content.append(rest, 1);  // its members, after its opening brace
    return export_file(std::move(filename), std::move(content));
}

}  // namespace orvik
