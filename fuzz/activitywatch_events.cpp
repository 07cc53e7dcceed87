// The ActivityWatch event reader on any reply body, against a reader built on another JSON
// parser (events_reference.hpp): both take or refuse the same bodies and read the same events
// from them. A span, where an event has one, never ends before it starts (a duration
// under a millisecond gives one that ends where it starts).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "events_reference.hpp"
#include "import/activitywatch.hpp"
#include "import/body_reader.hpp"

namespace {

bool same_double(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_event(const orvik::Event& a, const orvik::Event& b) {
    return a.id == b.id && a.timestamp == b.timestamp && same_double(a.duration, b.duration) &&
           a.data.app == b.data.app && a.data.title == b.data.title &&
           a.data.status == b.data.status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto events = orvik::read_events(body);
    const auto reference = orvik::reference::read_events(body);
    if (events.has_value() != reference.has_value()) std::abort();
    if (!events) {
        if (events.error().error_code != "activitywatch_offline") std::abort();
        return 0;
    }
    if (events->size() != reference->size()) std::abort();
    for (std::size_t i = 0; i < events->size(); ++i) {
        if (!same_event((*events)[i], (*reference)[i])) std::abort();
        const auto span = orvik::event_span((*events)[i]);
        if (span && span->end < span->start) std::abort();
    }
    return 0;
}
