/*
 * Turns ActivityWatch import on or off, refreshes the connector state, and runs a sync pass. Each
 * works on core.settings and core.connector in memory. Switching on needs a "ready" connector,
 * takes its selected bucket and opens an import window with no end. Switching off closes every
 * open window, and both store the settings.
 */
#include "actions/import_actions.hpp"

#include "actions/payload_rules.hpp"
#include "import/connector.hpp"
#include "orvik/sync.hpp"

namespace orvik {

namespace {

Status switch_import_on(Core& core, const Json& payload) {
    Settings& settings = core.settings;
    // Already on: no refresh and no second window.
    if (settings.importEnabled) return {};
    // The check picks this bucket when the server lists it; it stays in memory even when the
    // check then fails, so the next try starts from the user's choice.
    if (auto bucket = read_text(payload, "bucketId")) settings.bucketId = std::move(bucket);
    ORVIK_TRY(refresh_connector(core));
    if (core.connector.state != "ready") return fail(Err::watchers_required);

    // The connector's pick replaces the payload's bucket, which may have been absent or unlisted.
    settings.bucketId = core.connector.selectedBucket;
    const Instant now = core.now();
    settings.importWindows.push_back(ImportWindow{now, std::nullopt});
    // Set only the first time, so later windows do not move it.
    if (!settings.orvikStartedAt) settings.orvikStartedAt = now;
    settings.importEnabled = true;
    return store_settings(core);
}

Status switch_import_off(Core& core) {
    const Instant now = core.now();
    // Every window without an end is closed at the same instant.
    for (auto& window : core.settings.importWindows)
        if (!window.end) window.end = now;
    core.settings.importEnabled = false;
    return store_settings(core);
}

}  // namespace

Result<Json> set_import_action(Core& core, const Json& payload) {
    // The demo store is refused before the payload is read.
    if (core.demo) return fail(Err::demo_only);
    const Json* enabled = payload_member(payload, "enabled");
    if (enabled == nullptr || !enabled->is_boolean()) return fail(Err::invalid_input);
    ORVIK_TRY(enabled->get<bool>() ? switch_import_on(core, payload) : switch_import_off(core));
    return ok_reply();
}

Result<Json> check_connection_action(Core& core, const Json&) {
    ORVIK_TRY(refresh_connector(core));
    return connector_to_value(core.connector);
}

Result<Json> sync_action(Core& core, const Json&) {
    ORVIK_TRY(sync_activity(core));
    return connector_to_value(core.connector);
}

}  // namespace orvik
