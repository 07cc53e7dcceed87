// Placeholder until this module is built; answers "invalid_input".
#include "orvik/matching.hpp"

namespace orvik {

std::string normalize_text(std::string_view text) { return std::string(text); }
// Answers false for every pair of texts, so no alias is ever seen as matching.
bool alias_matches(std::string_view, std::string_view) { return false; }
std::optional<std::pair<Client, std::string>> match_client_in_title(std::string_view,
                                                                    const Client&) {
    // Every title yields no client and no matched text.
    return std::nullopt;
}
void suggest_client(Entry&, const std::vector<Client>&, const std::vector<ExactRule>&) {}

}  // namespace orvik
