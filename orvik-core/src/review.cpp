// Placeholder until this module is built; answers "invalid_input".
#include "orvik/review.hpp"

namespace orvik {

Result<Json> review_entries_action(Core&, const Json&) { return fail(Err::invalid_input); }
Result<Json> approve_known_action(Core&, const Json&) { return fail(Err::invalid_input); }
Result<Json> split_entries_action(Core&, const Json&) { return fail(Err::invalid_input); }
Result<Json> add_manual_action(Core&, const Json&) { return fail(Err::invalid_input); }
Status resuggest_pending(Core&) { return {}; }

}  // namespace orvik
