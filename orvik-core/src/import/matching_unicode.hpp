#pragma once
// The canonical decomposition that normalize_text starts from, in UTF-8. Exposed inside the
// core so the tests can hold it against Unicode's own normalization data.

#include <string>
#include <string_view>

namespace orvik {

std::string canonical_decomposition(std::string_view text);

}  // namespace orvik
