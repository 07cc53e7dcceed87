#pragma once
// Client matching: the one loose comparison of texts in the system (normalize_text), alias
// search in window titles, and the suggestion of a client for an untouched pending entry.
// None of these can fail.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/records.hpp"

namespace orvik {

std::string normalize_text(std::string_view text);
bool alias_matches(std::string_view haystack, std::string_view alias);
// The client and the name or alias that matched, exactly as stored.
std::optional<std::pair<Client, std::string>> match_client_in_title(std::string_view title,
                                                                    const Client& client);
// Fills the suggestion fields of one untouched pending entry.
void suggest_client(Entry& entry, const std::vector<Client>& clients,
                    const std::vector<ExactRule>& rules);

}  // namespace orvik
