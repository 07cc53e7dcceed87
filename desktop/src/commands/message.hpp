#pragma once
// A command message from outside the process (a page's message, a line of the test bridge) is
// read with a bound on its nesting. Copying, comparing and writing a JSON value recurse once a
// level, so a value nested 100,000 deep would end the process on any thread's stack; refused
// while it is read, such a value never exists.

#include <expected>
#include <string>
#include <string_view>

#include "orvik/reply_text.hpp"

namespace morvale {

// Arrays and objects inside one another, the message itself counted. The pages send five.
inline constexpr int kMaxMessageNesting = 64;

// The one JSON value of `text`, or the English reason it is refused ("it is not JSON", "it
// holds a NUL byte", "it nests deeper than 64 levels").
std::expected<orvik::Json, std::string> parse_message(std::string_view text);

}  // namespace morvale
