#pragma once
// The event reader as it was when bodies were parsed into a simdjson document first: the
// reference that the on-demand reader must agree with on every body, refusals included.
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/activitywatch.hpp"

namespace orvik::reference {

namespace dom = simdjson::dom;

inline std::optional<std::string_view> text_of(dom::element value) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    return text;
}

inline Json to_document(dom::element value) {
    switch (value.type()) {
        case dom::element_type::ARRAY: {
            Json list = Json::array();
            for (const dom::element item : dom::array(value)) list.push_back(to_document(item));
            return list;
        }
        case dom::element_type::OBJECT: {
            Json object = Json::object();
            for (const dom::key_value_pair member : dom::object(value))
                object[std::string(member.key)] = to_document(member.value);
            return object;
        }
        case dom::element_type::INT64:
            return std::int64_t(value);
        case dom::element_type::UINT64:
            return std::uint64_t(value);
        case dom::element_type::DOUBLE:
            return double(value);
        case dom::element_type::STRING:
            return std::string(std::string_view(value));
        case dom::element_type::BOOL:
            return bool(value);
        case dom::element_type::NULL_VALUE:
            break;
    }
    return nullptr;
}

inline std::string id_text(dom::element id) {
    std::int64_t number = 0;
    if (id.is_int64() && id.get_int64().get(number) == simdjson::SUCCESS)
        return std::to_string(number);
    return to_document(id).dump();
}

inline EventData read_data(dom::element data) {
    EventData read;
    dom::object object;
    if (data.get_object().get(object) != simdjson::SUCCESS) return read;
    for (const dom::key_value_pair member : object) {
        std::optional<std::string>* slot = member.key == "app"      ? &read.app
                                           : member.key == "title"  ? &read.title
                                           : member.key == "status" ? &read.status
                                                                    : nullptr;
        if (slot == nullptr) continue;
        const std::optional<std::string_view> text = text_of(member.value);
        if (text)
            slot->emplace(*text);
        else
            slot->reset();
    }
    return read;
}

inline std::optional<Event> read_event(dom::element element) {
    dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    Event event;
    unsigned seen = 0;
    for (const dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        const int bit = key == "id"          ? 0
                        : key == "timestamp" ? 1
                        : key == "duration"  ? 2
                        : key == "data"      ? 3
                                             : -1;
        if (bit < 0) continue;
        if (seen & (1u << bit)) return std::nullopt;
        seen |= 1u << bit;
        if (bit == 0) {
            event.id = id_text(member.value);
        } else if (bit == 1) {
            const std::optional<std::string_view> text = text_of(member.value);
            const std::optional<Instant> start = text ? parse_instant(*text) : std::nullopt;
            if (!start) return std::nullopt;
            event.timestamp = *start;
        } else if (bit == 2) {
            if (member.value.get_double().get(event.duration) != simdjson::SUCCESS)
                return std::nullopt;
        } else {
            event.data = read_data(member.value);
        }
    }
    if (seen != 15u) return std::nullopt;
    return event;
}

// The events of a body, or none where the reader refuses it.
inline std::optional<std::vector<Event>> read_events(const std::string& body) {
    dom::parser parser;
    dom::element root;
    if (parser.allocate(body.size(), kMaxBodyDepth) != simdjson::SUCCESS ||
        parser.parse(body).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    dom::array list;
    if (root.get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
    std::vector<Event> events;
    for (const dom::element element : list) {
        std::optional<Event> event = read_event(element);
        if (!event) return std::nullopt;
        events.push_back(std::move(*event));
    }
    return events;
}

}  // namespace orvik::reference
