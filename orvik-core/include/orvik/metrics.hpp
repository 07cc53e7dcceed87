#pragma once
// Day metrics: coverage, accuracy and review time per stored day.

#include <vector>

#include "orvik/records.hpp"
#include "orvik/store.hpp"

namespace orvik {

// The DayMetrics of every day it reports, in ascending order of the day text; "storage".
Result<std::vector<DayMetrics>> compute_day_metrics(Core& core);
// The length of an entry in seconds.
double entry_seconds(const Entry& entry);

}  // namespace orvik
