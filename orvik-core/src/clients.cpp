// Placeholder until this module is built; answers "invalid_input".
#include "orvik/clients.hpp"

namespace orvik {

Result<Json> save_client_action(Core&, const Json&) { return fail(Err::invalid_input); }
Result<Json> archive_client_action(Core&, const Json&) { return fail(Err::invalid_input); }

}  // namespace orvik
