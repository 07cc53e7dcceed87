// The feedback table: one row per day, its payload keyed by the day.
#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

namespace {

constexpr const char* kUpsertFeedbackSql =
    "INSERT INTO feedback(day,payload) VALUES(?1,?2) ON CONFLICT(day) DO UPDATE SET "
    "payload=excluded.payload";

}  // namespace

Status upsert_feedback(Database& db, const Feedback& feedback) {
    ORVIK_TRY_ASSIGN(const std::string text, encode_feedback(feedback));
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(db, kUpsertFeedbackSql));
    ORVIK_TRY(statement.bind_text(1, feedback.day));
    ORVIK_TRY(statement.bind_text(2, text));
    return statement.run();
}

}  // namespace orvik
