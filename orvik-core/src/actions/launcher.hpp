#pragma once
// Starting ActivityWatch on the user's behalf.

#include <string>
#include <vector>

#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

// Runs argv[0] with argv directly (no shell, no PATH search), with the process's standard
// streams, and waits for it. true only when it started and exited with status 0.
bool run_and_wait(const std::vector<std::string>& argv);

// Runs the Core's launcher and waits for it; {"ok":true}, or "activitywatch_not_found" when it
// cannot be started or does not exit successfully.
Result<Json> launch_activitywatch_action(Core& core, const Json& payload);

}  // namespace orvik
