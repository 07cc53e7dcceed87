#include "commands/message.hpp"

namespace morvale {

std::expected<orvik::Json, std::string> parse_message(std::string_view text) {
    using orvik::Json;
    // nlohmann's reader takes a NUL for the end of the text and would read only what stands
    // before it.
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("it holds a NUL byte"));
    }
    bool too_deep = false;
    // nlohmann's parser keeps its own stack on the heap; the callback sees the number of
    // arrays and objects already open around each one that starts, and a value dropped there
    // is never built.
    const Json::parser_callback_t bound = [&too_deep](int depth, Json::parse_event_t event,
                                                      Json&) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxMessageNesting) too_deep = true;
        return !too_deep;
    };
    Json value = Json::parse(text, bound, false);
    if (too_deep) {
        return std::unexpected("it nests deeper than " + std::to_string(kMaxMessageNesting) +
                               " levels");
    }
    if (value.is_discarded()) return std::unexpected(std::string("it is not JSON"));
    return value;
}

}  // namespace morvale
