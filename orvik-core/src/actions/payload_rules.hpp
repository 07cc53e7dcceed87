#pragma once
// The rules by which every action reads its payload, and the two small replies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/error.hpp"
#include "orvik/reply_text.hpp"

namespace orvik {

// The two small replies: {"ok":true} and {"updated":n}.
Json ok_reply();
Json updated_reply(std::uint64_t count);

// Payload reading rules shared by every action.
// A key is absent when the payload is no object, lacks the key, or holds null there.
const Json* payload_member(const Json& payload, std::string_view key);
// A text only from a JSON string; anything else is none.
std::optional<std::string> read_text(const Json& payload, std::string_view key);
// "invalid_input" when absent.
Result<std::string> require_text(const std::optional<std::string>& text);
// true unless the value is the JSON boolean false.
bool read_flag_default_true(const Json& payload, std::string_view key);
// true only when the value is the JSON boolean true.
bool read_flag_default_false(const Json& payload, std::string_view key);
// A JSON array of strings, in order with duplicates; anything else "invalid_input".
Result<std::vector<std::string>> read_text_list(const Json& value);

}  // namespace orvik
