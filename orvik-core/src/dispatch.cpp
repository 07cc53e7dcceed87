/*
 * Routes an action name to its handler through one fixed table and, for the handlers, reads the
 * members of a JSON payload. dispatch_action finds the entry by name, then checks that the entry
 * may run on the current store (demo or live) before calling it. The reply and payload helpers
 * share one rule: a member that is missing, null or of the wrong kind counts as absent. Handlers
 * build their answers from ok_reply and updated_reply, and trim_white_space strips Unicode white
 * space with ICU.
 */
#include "orvik/dispatch.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#include "orvik/clients.hpp"
#include "orvik/day_actions.hpp"
#include "orvik/exports.hpp"
#include "orvik/import_actions.hpp"
#include "orvik/launcher.hpp"
#include "orvik/review.hpp"
#include "orvik/seed.hpp"
#include "orvik/settings_actions.hpp"

namespace orvik {

namespace {

using Action = Result<Json> (*)(Core&, const Json&);

// Which store an action may run on. The refused case answers exactly like an unknown name.
enum class Runs { anywhere, live_only, demo_only };

// An entry that gives only a name and a handler keeps runs at anywhere, so only the two entries
// that name a Runs are limited to one store.
struct ActionEntry {
    std::string_view name;
    Action run;
    Runs runs = Runs::anywhere;
};

Result<Json> reset_demo_action(Core& core, const Json&) {
    ORVIK_TRY(seed_demo(core));
    return ok_reply();
}

// The export actions answer the ExportFile value as it is; the CSV one reads its own range.
Result<Json> export_csv_action(Core& core, const Json& payload) {
    return build_csv_export(core, payload);
}
Result<Json> export_report_action(Core& core, const Json&) {
    return build_metrics_report(core);
}
Result<Json> export_backup_action(Core& core, const Json&) {
    return build_private_backup(core);
}

// Names are matched byte for byte against the action text, and the first match in this order wins.
constexpr std::array<ActionEntry, 18> kActions{{
    {"snapshot", snapshot_action},
    {"feedback", feedback_action},
    {"review_time", review_time_action},
    {"save_settings", save_settings_action},
    {"set_import", set_import_action},
    {"check_connection", check_connection_action},
    {"sync", sync_action},
    {"launch_activitywatch", launch_activitywatch_action, Runs::live_only},
    {"reset_demo", reset_demo_action, Runs::demo_only},
    {"export_csv", export_csv_action},
    {"export_report", export_report_action},
    {"export_backup", export_backup_action},
    {"review_entries", review_entries_action},
    {"approve_known", approve_known_action},
    {"split_entries", split_entries_action},
    {"add_manual", add_manual_action},
    {"save_client", save_client_action},
    {"archive_client", archive_client_action},
}};

// Linear scan with exact comparison: "Sync" or "sync " finds nothing and gives nullptr.
const ActionEntry* find_action(std::string_view name) {
    for (const auto& entry : kActions)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The final return false is reached only by a Runs value outside the three enumerators.
bool runs_on(const ActionEntry& action, const Core& core) {
    switch (action.runs) {
        case Runs::anywhere:
            return true;
        case Runs::live_only:
            return !core.demo;
        case Runs::demo_only:
            return core.demo;
    }
    return false;
}

}  // namespace

// An unknown name and a known name on the wrong store both fail with invalid_input; "reset_demo"
// on a live store answers exactly like "nope". The payload reaches the handler unchecked.
Result<Json> dispatch_action(Core& core, std::string_view action, const Json& payload) {
    const ActionEntry* entry = find_action(action);
    if (entry == nullptr || !runs_on(*entry, core)) return fail(Err::invalid_input);
    return entry->run(core, payload);
}

Json ok_reply() {
    return Json{{"ok", true}};
}

Json updated_reply(std::uint64_t count) {
    return Json{{"updated", count}};
}

// Null counts as absent, and a payload that is not an object has no members: {"key": null} and {}
// both give nullptr.
const Json* payload_member(const Json& payload, std::string_view key) {
    if (!payload.is_object()) return nullptr;
    const auto found = payload.find(key);
    if (found == payload.end() || found->is_null()) return nullptr;
    return &*found;
}

// Returns a copy of the text; a number, boolean, array or object gives nullopt, the same as a
// missing member.
std::optional<std::string> read_text(const Json& payload, std::string_view key) {
    const Json* value = payload_member(payload, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get_ref<const std::string&>();
}

// Only absence fails here; an empty string passes as valid text.
Result<std::string> require_text(const std::optional<std::string>& text) {
    if (!text) return fail(Err::invalid_input);
    return *text;
}

// True unless the member is exactly the boolean false: 0, "false" or a missing member all read as
// true.
bool read_flag_default_true(const Json& payload, std::string_view key) {
    const Json* value = payload_member(payload, key);
    return !(value != nullptr && value->is_boolean() && !value->get<bool>());
}

// Only the boolean true gives true: 1 or "true" read as false.
bool read_flag_default_false(const Json& payload, std::string_view key) {
    const Json* value = payload_member(payload, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// All or nothing: the first element that is not a string fails the whole list, and an empty array
// gives an empty vector.
Result<std::vector<std::string>> read_text_list(const Json& value) {
    if (!value.is_array()) return fail(Err::invalid_input);
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return fail(Err::invalid_input);
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::string trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        // U8_NEXT moves next past one code point and sets c negative for an ill-formed sequence.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // U8_PREV never steps below begin, so the two scans cannot cross. A text that is all white
        // space ends with end equal to begin and gives an empty string.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace orvik
