// Placeholder until this module is built; answers "invalid_input".
#include "orvik/segments.hpp"

namespace orvik {

bool is_settled_entry(const Entry& entry) {
    return entry.edited || entry.manual || entry.status != "pending";
}

}  // namespace orvik
