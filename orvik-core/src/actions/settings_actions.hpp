#pragma once
// The settings the user edits: language, privacy filters and retention.

#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

// Changes locale, excludedApps, excludedTerms and retentionDays as the payload gives them, all
// or none: every check passes before anything changes. Then stores the settings and purges;
// {"ok":true}. "invalid_input" before any change; "storage" (the new settings then stay in
// memory, and a failed purge leaves the stored settings written).
Result<Json> save_settings_action(Core& core, const Json& payload);

}  // namespace orvik
