// Placeholder until this module is built; answers "invalid_input".
#include "orvik/sync.hpp"

namespace orvik {

Status sync_activity(Core&) { return fail(Err::not_connected); }

}  // namespace orvik
