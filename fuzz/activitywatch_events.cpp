// The ActivityWatch event reader on any reply body, and the span of every event it reads.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "import/activitywatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto events =
        orvik::read_events(std::string(reinterpret_cast<const char*>(data), size));
    if (!events) {
        if (events.error().error_code != "activitywatch_offline") std::abort();
        return 0;
    }
    for (const auto& event : *events) {
        const auto span = orvik::event_span(event);
        if (span && !(span->start < span->end)) std::abort();
    }
    return 0;
}
