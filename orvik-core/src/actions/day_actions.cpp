#include "actions/day_actions.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "actions/metrics.hpp"
#include "actions/payload_rules.hpp"
#include "orvik/time.hpp"

namespace orvik {

namespace {

constexpr const char* kUpsertFeedbackSql =
    "INSERT INTO feedback(day,payload) VALUES(?1,?2) ON CONFLICT(day) DO UPDATE SET "
    "payload=excluded.payload";
constexpr const char* kAddReviewTimeSql =
    "INSERT INTO review_time(day,seconds) VALUES(?1,?2) ON CONFLICT(day) DO UPDATE SET "
    "seconds=seconds+excluded.seconds";

constexpr std::size_t kMaxNoteBytes = 4000;
constexpr double kMaxReviewSecondsPerReport = 60;

// The data directory may hold any bytes (it can come from the environment); a reply is UTF-8
// JSON, so ill-formed sequences are shown as U+FFFD instead of failing the snapshot.
std::string path_text(const std::string& native) {
    std::string text;
    icu::UnicodeString::fromUTF8(native).toUTF8String(text);
    return text;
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
    // The payload is read by the stored record's own rules; its failures are the user's input,
    // not the store's.
    const auto read = decode_feedback(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!read) return fail(Err::invalid_input);
    const Feedback& feedback = *read;
    ORVIK_TRY(day_bounds(feedback.day, core.settings.timezone));
    if (feedback.rating < 1 || feedback.rating > 5) return fail(Err::invalid_input);
    if (feedback.note.size() > kMaxNoteBytes) return fail(Err::invalid_input);

    ORVIK_TRY_ASSIGN(const std::string text, encode_feedback(feedback));
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(core.db, kUpsertFeedbackSql));
    ORVIK_TRY(statement.bind_text(1, feedback.day));
    ORVIK_TRY(statement.bind_text(2, text));
    ORVIK_TRY(statement.run());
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

    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(core.db, kAddReviewTimeSql));
    ORVIK_TRY(statement.bind_text(1, day));
    ORVIK_TRY(statement.bind_double(2, seconds));
    ORVIK_TRY(statement.run());
    return ok_reply();
}

}  // namespace orvik
