#pragma once
// Text helpers over Unicode's character data (ICU) that are not the matching's fold.

#include <string>
#include <string_view>

namespace orvik {

// The text without Unicode White_Space at either end, as a view into `text`.
std::string_view white_space_trimmed(std::string_view text);
// The same, as a text of its own.
std::string trim_white_space(std::string_view text);

}  // namespace orvik
