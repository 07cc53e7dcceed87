// Placeholder until this module is built; answers "invalid_input".
#include "orvik/seed.hpp"

namespace orvik {

Status seed_demo(Core& core) {
    core.connector.state = "demo";
    return {};
}

}  // namespace orvik
