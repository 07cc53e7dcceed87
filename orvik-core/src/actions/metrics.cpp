#include "actions/metrics.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace orvik {

namespace {

DayMetrics new_day(const std::string& day, const std::vector<Feedback>& feedback) {
    DayMetrics metrics;
    metrics.day = day;
    for (const Feedback& item : feedback) {
        if (item.day == day) {
            metrics.rating = item.rating;
            break;
        }
    }
    return metrics;
}

void add_entry(DayMetrics& metrics, const Entry& entry) {
    const double seconds = entry_seconds(entry);
    metrics.entryCount += 1;
    if (entry.manual) {
        metrics.manualSeconds += seconds;
    } else {
        metrics.trackedSeconds += seconds;
        if (entry.suggestedClientId) metrics.suggestedSeconds += seconds;
    }
    if (entry.status == "approved") {
        metrics.approvedSeconds += seconds;
        if (entry.suggestedClientId) {
            metrics.reviewedSuggestionSeconds += seconds;
            if (entry.clientId && *entry.clientId == *entry.suggestedClientId)
                metrics.correctSuggestionSeconds += seconds;
            else
                metrics.corrections += 1;
        }
    }
    if (!entry.clientId) metrics.unknownSeconds += seconds;
}

// The table holds one running total per day, so a row replaces the day's value rather than
// adding to it; days that have no entries are not reported at all.
Status apply_review_time(Database& db, std::map<std::string, DayMetrics, std::less<>>& days) {
    return for_each_review_time(db, [&](std::string_view day, double seconds) {
        const auto found = days.find(day);
        if (found != days.end()) found->second.reviewSeconds = seconds;
    });
}

}  // namespace

double entry_seconds(const Entry& entry) {
    if (entry.end <= entry.start) return 0.0;
    // Unsigned: two stored instants can lie further apart than a signed count of nanoseconds
    // reaches, never further than an unsigned one does.
    const std::uint64_t nanos = static_cast<std::uint64_t>(entry.end.time_since_epoch().count()) -
                                static_cast<std::uint64_t>(entry.start.time_since_epoch().count());
    return static_cast<double>(nanos / 1'000'000) / 1000.0;
}

void DayMetricsBuilder::add(const Entry& entry) {
    // Entries come in start order, so most belong to the day of the one before.
    auto found = last_ != days_.end() && last_->first == entry.day ? last_ : days_.find(entry.day);
    if (found == days_.end()) found = days_.emplace(entry.day, new_day(entry.day, feedback_)).first;
    last_ = found;
    // An ignored entry still makes its day appear, with nothing counted.
    if (entry.status == "ignored") return;
    add_entry(found->second, entry);
}

Result<std::vector<DayMetrics>> DayMetricsBuilder::finish(Database& db) {
    ORVIK_TRY(apply_review_time(db, days_));
    std::vector<DayMetrics> result;
    result.reserve(days_.size());
    for (auto& [day, metrics] : days_) result.push_back(std::move(metrics));
    days_.clear();
    last_ = days_.end();
    return result;
}

Result<std::vector<DayMetrics>> compute_day_metrics(Core& core) {
    ORVIK_TRY_ASSIGN(const std::vector<Feedback> feedback, load_feedback(core.db));
    DayMetricsBuilder builder(feedback);
    ORVIK_TRY(for_each_entry_outline(core, [&](std::string_view, const Entry& outline) -> Status {
        builder.add(outline);
        return {};
    }));
    return builder.finish(core.db);
}

}  // namespace orvik
