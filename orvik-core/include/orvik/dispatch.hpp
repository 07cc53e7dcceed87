#pragma once
// The core's one entry for requests: an action name, a JSON payload and the Core the request
// addresses. The action table lives in dispatch.cpp; the code that does an action's work
// exposes it as `Result<Json> NAME_action(Core&, const Json& payload)` in its own header.
// Needs exclusive use of the Core for the call; starts no threads and takes no locks.

#include <string_view>
#include <vector>

#include "orvik/core.hpp"
#include "orvik/error.hpp"
#include "orvik/reply_text.hpp"

namespace orvik {

Result<Json> dispatch_action(Core& core, std::string_view action, const Json& payload);

// The name of every action in the table, in its order, whichever store each runs on.
std::vector<std::string_view> action_names();

}  // namespace orvik
