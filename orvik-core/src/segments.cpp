// Turning a day's window and away events into entries; the rest arrives with the import.
#include "orvik/segments.hpp"

namespace orvik {

bool is_settled_entry(const Entry& entry) {
    return entry.edited || entry.manual || entry.status != "pending";
}

}  // namespace orvik
