/*
 * Maps an action name to its handler through one fixed table. Before calling the handler it checks
 * that the entry may run on the current store, demo or live. action_names lists the table's names
 * in order.
 */
#include "orvik/dispatch.hpp"

#include <array>
#include <cstdint>

#include "actions/clients.hpp"
#include "actions/day_actions.hpp"
#include "actions/exports.hpp"
#include "actions/import_actions.hpp"
#include "actions/launcher.hpp"
#include "actions/payload_rules.hpp"
#include "actions/review.hpp"
#include "actions/seed.hpp"
#include "actions/settings_actions.hpp"

namespace orvik {

namespace {

using Action = Result<Json> (*)(Core&, const Json&);

// Which store an action may run on. The refused case answers exactly like an unknown name.
enum class Runs { anywhere, live_only, demo_only };

// The runs field defaults to anywhere; only entries that name a Runs are limited to one store.
struct ActionEntry {
    std::string_view name;
    Action run;
    Runs runs = Runs::anywhere;
};

// Seeds the demo store again; a seeding failure is returned before the ok reply.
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

// Exact, byte-for-byte linear match; the first entry with the name wins.
const ActionEntry* find_action(std::string_view name) {
    for (const auto& entry : kActions)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The trailing false covers only a Runs value outside the three enumerators.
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

// An unknown name and a wrong-store name both answer invalid_input, so a caller cannot tell them
// apart.
Result<Json> dispatch_action(Core& core, std::string_view action, const Json& payload) {
    const ActionEntry* entry = find_action(action);
    if (entry == nullptr || !runs_on(*entry, core)) return fail(Err::invalid_input);
    return entry->run(core, payload);
}

// The views point at string literals in the table, so they stay valid after the call.
std::vector<std::string_view> action_names() {
    std::vector<std::string_view> names;
    for (const auto& entry : kActions) names.push_back(entry.name);
    return names;
}

}  // namespace orvik
