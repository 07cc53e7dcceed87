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
// The same, accumulated from entries fed one by one in load order: the snapshot and the backup
// walk the entries once, for their own use and for the metrics. add() cannot fail; finish() reads the review
// times and gives the list or "storage".
class DayMetricsBuilder {
  public:
    explicit DayMetricsBuilder(const std::vector<Feedback>& feedback) : feedback_(feedback) {}
    void add(const Entry& entry);
    Result<std::vector<DayMetrics>> finish(Database& db);

  private:
    const std::vector<Feedback>& feedback_;
    std::map<std::string, DayMetrics, std::less<>> days_;  // ordered by the day text's bytes
    std::map<std::string, DayMetrics, std::less<>>::iterator last_ = days_.end();
};
// The length of an entry in seconds.
double entry_seconds(const Entry& entry);

}  // namespace orvik
