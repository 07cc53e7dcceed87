#pragma once
// The demo store's example data.

#include "store/store.hpp"

namespace orvik {

// Wipes the demo store and fills it with the example clients and entries of the five most
// recent weekdays; the connector state becomes "demo". The Core must be the demo store.
Status seed_demo(Core& core);

}  // namespace orvik
