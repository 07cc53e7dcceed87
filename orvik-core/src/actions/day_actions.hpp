#pragma once
// The actions on one day's own rows: the snapshot the interface shows, the day's feedback and
// its review time. Each follows the payload reading rules of dispatch.hpp.

#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

// Read only. The day (default: today in Europe/Stockholm) with its entries and feedback, every
// client, the settings, the connector state, the metrics of every stored day, the demo flag and
// the data directory. "invalid_input" for a day that is no date; "storage".
Result<Json> snapshot_action(Core& core, const Json& payload);

// Stores the payload {day, rating 1-5, note of at most 4000 bytes} as the day's feedback,
// replacing an earlier one; {"ok":true}. "invalid_input" for any malformed payload; "storage".
Result<Json> feedback_action(Core& core, const Json& payload);

// Adds 0 to 60 seconds of review time to the day's total; {"ok":true}. "invalid_input";
// "storage".
Result<Json> review_time_action(Core& core, const Json& payload);

}  // namespace orvik
