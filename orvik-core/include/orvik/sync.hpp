#pragma once
// One import pass: every day not yet imported, in one transaction.

#include "orvik/core.hpp"
#include "orvik/error.hpp"

namespace orvik {

Status sync_activity(Core& core);

}  // namespace orvik
