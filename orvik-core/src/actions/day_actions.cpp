#include "actions/day_actions.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "actions/metrics.hpp"
#include "actions/payload_rules.hpp"
#include "orvik/time.hpp"

namespace orvik {

namespace {

constexpr std::size_t kMaxNoteBytes = 4000;
constexpr double kMaxReviewSecondsPerReport = 60;

// The data directory may hold any bytes (it can come from the environment); a reply is UTF-8
// JSON, so ill-formed sequences are shown as U+FFFD instead of failing the snapshot.
std::string path_text(const std::string& native) {
    std::string text;
    icu::UnicodeString::fromUTF8(native).toUTF8String(text);
    return text;
}

// The payload read by the stored record's own rules (every key present, a text day and note,
// a whole unsigned rating, other keys ignored); its failures are the user's input, not the
// store's.
Result<Feedback> read_feedback(const Json& payload) {
    if (!payload.is_object()) return fail(Err::invalid_input);
    const auto day = payload.find("day");
    const auto rating = payload.find("rating");
    const auto note = payload.find("note");
    if (day == payload.end() || !day->is_string() || note == payload.end() || !note->is_string() ||
        rating == payload.end() || !rating->is_number_integer()) {
        return fail(Err::invalid_input);
    }
    // A fraction never reads as a rating, nor does a negative number.
    if (!rating->is_number_unsigned() && rating->get<std::int64_t>() < 0)
        return fail(Err::invalid_input);
    const std::uint64_t value = rating->get<std::uint64_t>();
    if (value > 255) return fail(Err::invalid_input);
    return Feedback{day->get<std::string>(), static_cast<std::uint8_t>(value),
                    note->get<std::string>()};
}

}  // namespace

Result<Json> snapshot_action(Core& core, const Json& payload) {
    const std::string day = read_text(payload, "day").value_or(today_in_zone(core.now()));
    ORVIK_TRY(day_bounds(day, core.settings.timezone));

    ORVIK_TRY_ASSIGN(auto feedback, load_feedback(core.db));

    Snapshot snapshot;
    // One pass over the store (it holds months of entries, and the snapshot is asked for after
    // every change): every entry is read by the same rules and feeds the metrics from its
    // outline; only the day's entries are read whole.
    DayMetricsBuilder metrics(feedback);
    ORVIK_TRY(for_each_entry_outline(core, [&](std::string_view payload, const Entry& outline) -> Status {
        metrics.add(outline);
        if (outline.day != day) return {};
        ORVIK_TRY_ASSIGN(Entry entry, decode_entry(payload));
        snapshot.entries.push_back(std::move(entry));
        return {};
    }));
    ORVIK_TRY_ASSIGN(snapshot.metrics, metrics.finish(core.db));

    const auto of_day = std::ranges::find(feedback, day, &Feedback::day);
    if (of_day != feedback.end()) snapshot.feedback = *of_day;

    ORVIK_TRY_ASSIGN(snapshot.clients, load_clients(core));
    snapshot.settings = core.settings;
    snapshot.connector = core.connector;
    snapshot.demo = core.demo;
    snapshot.dataDirectory = path_text(core.data_directory);
    return snapshot_to_value(snapshot);
}

Result<Json> feedback_action(Core& core, const Json& payload) {
    ORVIK_TRY_ASSIGN(const Feedback feedback, read_feedback(payload));
    ORVIK_TRY(day_bounds(feedback.day, core.settings.timezone));
    if (feedback.rating < 1 || feedback.rating > 5) return fail(Err::invalid_input);
    if (feedback.note.size() > kMaxNoteBytes) return fail(Err::invalid_input);

    ORVIK_TRY(upsert_feedback(core.db, feedback));
    return ok_reply();
}

Result<Json> review_time_action(Core& core, const Json& payload) {
    ORVIK_TRY_ASSIGN(const std::string day, require_text(read_text(payload, "day")));
    ORVIK_TRY(day_bounds(day, core.settings.timezone));
    const Json* value = payload_member(payload, "seconds");
    if (value == nullptr || !value->is_number()) return fail(Err::invalid_input);
    const double seconds = value->get<double>();
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxReviewSecondsPerReport)
        return fail(Err::invalid_input);

    ORVIK_TRY(add_review_time(core.db, day, seconds));
    return ok_reply();
}

}  // namespace orvik
