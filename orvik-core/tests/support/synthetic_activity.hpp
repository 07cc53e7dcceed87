#pragma once
// Deterministic, busy activity for benchmarks: heartbeat-merged window events (a few seconds
// to a few hundred, some overlapping) and AFK events of at least 180 s, spread evenly over a
// stretch of time, with realistic application names and window titles (some naming clients,
// some matching the default privacy filters).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fake_activitywatch.hpp"
#include "import/body_reader.hpp"
#include "orvik/records.hpp"

namespace orvik::testing {

struct SyntheticActivity {
    std::vector<FakeEvent> windows;
    std::vector<FakeEvent> afks;
};

// `count` events of each kind between from and to; ids start at first_id.
SyntheticActivity synthetic_activity(Instant from, Instant to, std::size_t count,
                                     std::int64_t first_id = 0, std::uint32_t seed = 1);

// Clients whose names and aliases occur in some of the synthetic titles.
std::vector<Client> synthetic_clients();

std::vector<Event> to_events(const std::vector<FakeEvent>& events);

}  // namespace orvik::testing
