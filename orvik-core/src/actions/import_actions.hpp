#pragma once
// The actions that talk to ActivityWatch: the import switch, the connection check and a sync
// pass on request. Each blocks for the server's requests (4 s each at most).

#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

// {enabled, bucketId}: switching on needs a "ready" connector and opens an import window;
// switching off closes every open window. Stores the settings; {"ok":true}. "demo_only" on the
// demo store before anything else; "invalid_input"; "watchers_required"; the connector's
// errors; "storage".
Result<Json> set_import_action(Core& core, const Json& payload);

// Refreshes the connector state and replies it; the connector's error when the server fails.
Result<Json> check_connection_action(Core& core, const Json& payload);

// One import pass; replies the connector state it left; the sync's error otherwise.
Result<Json> sync_action(Core& core, const Json& payload);

}  // namespace orvik
