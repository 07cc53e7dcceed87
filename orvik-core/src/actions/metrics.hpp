#pragma once
// Day metrics: coverage, accuracy and review time per stored day.

#include <map>
#include <string>
#include <vector>

#include "orvik/records.hpp"
#include "store/store.hpp"

namespace orvik {

// The DayMetrics of every day it reports, in ascending order of the day text; "storage".
Result<std::vector<DayMetrics>> compute_day_metrics(Core& core);
// The same from entries and feedback that the caller has just loaded (under the same lock);
// only the review times are read here. For callers that need the lists themselves too.
Result<std::vector<DayMetrics>> compute_day_metrics(Database& db, const std::vector<Entry>& entries,
                                                    const std::vector<Feedback>& feedback);
// The same, accumulated from entries fed one by one in load order: the snapshot walks the
// entries once for its day and for the metrics. add() cannot fail; finish() reads the review
// times and gives the list or "storage".
class DayMetricsBuilder {
  public:
    explicit DayMetricsBuilder(const std::vector<Feedback>& feedback) : feedback_(feedback) {}
    void add(const Entry& entry);
    Result<std::vector<DayMetrics>> finish(Database& db);

  private:
    const std::vector<Feedback>& feedback_;
    std::map<std::string, DayMetrics, std::less<>> days_;  // ordered by the day text's bytes
};
// The length of an entry in seconds.
double entry_seconds(const Entry& entry);

}  // namespace orvik
