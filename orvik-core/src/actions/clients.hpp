#pragma once
// Clients and their aliases: save and archive, each followed by the re-suggestion of the
// untouched pending entries. Every check runs before the one row is written; a failing
// re-suggestion is returned with the client change already stored.

#include <optional>
#include <string_view>
#include <vector>

#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

// id, name, color, aliases -> the saved Client. Without id a new client with a new UUID comes
// last; with id the stored client (archived or not) is replaced and made active.
// "invalid_client" for a bad name, alias or colour, then "invalid_input" for an unknown id, then
// "duplicate_client" for a name that folds like another active client's.
Result<Json> save_client_action(Core& core, const Json& payload);
// id, archived (true unless false) -> {"ok": true}; "invalid_input" for an unknown id, then
// "duplicate_client" for a restore whose name folds like another active client's.
Result<Json> archive_client_action(Core& core, const Json& payload);

// Whether a client with exactly this id is in the list, archived or not.
bool client_exists(const std::vector<Client>& clients, std::string_view id);
// Whether another client (id differs) that is not archived has a name with the same
// normalize_text form.
bool name_is_taken(const std::vector<Client>& clients, std::string_view id, std::string_view name);
// The first client with exactly this id, moved out of the list; none when there is none.
std::optional<Client> take_client(std::vector<Client> clients, std::string_view id);

}  // namespace orvik
