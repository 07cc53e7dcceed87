// The review_time table: one running total of seconds per day.
#include "store/store.hpp"

namespace orvik {

namespace {

// On a second add for the same day the conflict branch sums, with the bare seconds meaning the
// stored value: adding 30 and then 45 to one day leaves 75.
constexpr const char* kAddReviewTimeSql =
    "INSERT INTO review_time(day,seconds) VALUES(?1,?2) ON CONFLICT(day) DO UPDATE SET "
    "seconds=seconds+excluded.seconds";
constexpr const char* kSelectReviewTimeSql = "SELECT day,seconds FROM review_time";

}  // namespace

Status add_review_time(Database& db, std::string_view day, double seconds) {
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(db, kAddReviewTimeSql));
    ORVIK_TRY(statement.bind_text(1, day));
    ORVIK_TRY(statement.bind_double(2, seconds));
    return statement.run();
}

Status for_each_review_time(Database& db,
                            const std::function<void(std::string_view day, double seconds)>& visit) {
    ORVIK_TRY_ASSIGN(Statement statement, Statement::prepare(db, kSelectReviewTimeSql));
    while (true) {
        ORVIK_TRY_ASSIGN(const bool has_row, statement.step());
        if (!has_row) return {};
        const auto day = statement.column_text(0);
        const auto seconds = statement.column_number(1);
        // When a column can't be read as the type asked for, the walk stops with storage; days
        // handed to visit before that row stay handed over.
        if (!day || !seconds) return fail(Err::storage);
        visit(*day, *seconds);
    }
}

}  // namespace orvik
