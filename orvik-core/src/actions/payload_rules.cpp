/*
 * Implements the payload readers the actions share. payload_member is the one gate: a payload that
 * is not an object, a missing key and a JSON null all count as absent there. read_text and both
 * flag readers build on it, so every action sees the same absence rule. require_text turns an
 * absent text into invalid_input, and read_text_list checks each element on its own.
 */
#include "actions/payload_rules.hpp"

namespace orvik {

Json ok_reply() {
    return Json{{"ok", true}};
}

Json updated_reply(std::uint64_t count) {
    return Json{{"updated", count}};
}

const Json* payload_member(const Json& payload, std::string_view key) {
    if (!payload.is_object()) return nullptr;
    const auto found = payload.find(key);
    if (found == payload.end() || found->is_null()) return nullptr;
    return &*found;
}

std::optional<std::string> read_text(const Json& payload, std::string_view key) {
    const Json* value = payload_member(payload, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get_ref<const std::string&>();
}

Result<std::string> require_text(const std::optional<std::string>& text) {
    if (!text) return fail(Err::invalid_input);
    return *text;
}

bool read_flag_default_true(const Json& payload, std::string_view key) {
    const Json* value = payload_member(payload, key);
    // A string "false", a 0 or any other non-boolean still reads as true; only a real JSON false
    // turns the flag off.
    return !(value != nullptr && value->is_boolean() && !value->get<bool>());
}

bool read_flag_default_false(const Json& payload, std::string_view key) {
    const Json* value = payload_member(payload, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

Result<std::vector<std::string>> read_text_list(const Json& value) {
    if (!value.is_array()) return fail(Err::invalid_input);
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return fail(Err::invalid_input);
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

}  // namespace orvik
