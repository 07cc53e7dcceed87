#pragma once
// Clients and their aliases: save and archive, each followed by the re-suggestion.

#include "orvik/json_forms.hpp"
#include "orvik/store.hpp"

namespace orvik {

Result<Json> save_client_action(Core& core, const Json& payload);
Result<Json> archive_client_action(Core& core, const Json& payload);

}  // namespace orvik
