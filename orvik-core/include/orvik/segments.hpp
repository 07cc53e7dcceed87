#pragma once
// Turning a day's window and away events into suggested entries.

#include "orvik/records.hpp"

namespace orvik {

// Edited, manual or not pending: the suggestion never changes it, the import never deletes it.
bool is_settled_entry(const Entry& entry);

}  // namespace orvik
