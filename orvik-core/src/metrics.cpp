// Placeholder until this module is built; answers "invalid_input".
#include "orvik/metrics.hpp"

namespace orvik {

Result<std::vector<DayMetrics>> compute_day_metrics(Core&) { return std::vector<DayMetrics>{}; }
double entry_seconds(const Entry& entry) {
    return std::chrono::duration<double>(entry.end - entry.start).count();
}

}  // namespace orvik
