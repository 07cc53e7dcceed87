// Placeholder until this module is built; answers "invalid_input".
#include "orvik/connector.hpp"

namespace orvik {

Status refresh_connector(Core& core) {
    if (core.demo) {
        core.connector.state = "demo";
        return {};
    }
    core.connector.state = "offline";
    return fail(Err::activitywatch_offline);
}
std::vector<Bucket> window_buckets(const std::vector<Bucket>& buckets) { return buckets; }

}  // namespace orvik
