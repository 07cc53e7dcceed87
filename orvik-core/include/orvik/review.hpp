#pragma once
// The review workflow: approve, correct, exclude, split and add time by hand.

#include <string_view>
#include <vector>

#include "orvik/json_forms.hpp"
#include "orvik/store.hpp"

namespace orvik {

Result<Json> review_entries_action(Core& core, const Json& payload);
Result<Json> approve_known_action(Core& core, const Json& payload);
Result<Json> split_entries_action(Core& core, const Json& payload);
Result<Json> add_manual_action(Core& core, const Json& payload);

// Re-runs the suggestion on every untouched pending entry, in one transaction.
Status resuggest_pending(Core& core);

}  // namespace orvik
