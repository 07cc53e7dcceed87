#pragma once
// The connector status: which ActivityWatch buckets there are and whether they are fresh.

#include <vector>

#include "orvik/records.hpp"
#include "store/store.hpp"

namespace orvik {

// Recomputes core.connector in place; the listing's error when the server does not answer.
Status refresh_connector(Core& core);
std::vector<Bucket> window_buckets(const std::vector<Bucket>& buckets);

}  // namespace orvik
