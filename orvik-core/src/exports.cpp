// Placeholder until this module is built; answers "invalid_input".
#include "orvik/exports.hpp"

namespace orvik {

Result<Json> build_csv_export(Core&, const Json&) { return fail(Err::invalid_input); }
Result<Json> build_metrics_report(Core&) { return fail(Err::invalid_input); }
Result<Json> build_private_backup(Core&) { return fail(Err::invalid_input); }

}  // namespace orvik
