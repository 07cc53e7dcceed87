#pragma once
// Client matching: the one loose comparison of texts in the system (normalize_text), alias
// search in window titles, and the suggestion of a client for an untouched pending entry.
// None of these can fail. Invalid UTF-8 is read as U+FFFD, never refused.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvik/records.hpp"

namespace orvik {

// Canonical decomposition (Hangul included), marks (Mn, Mc, Me) dropped, then each character
// replaced by its full lower-case mapping on its own (no final sigma, no locale). Nothing is
// trimmed or collapsed: 'Bageriet Åkerö' gives 'bageriet akero'.
std::string normalize_text(std::string_view text);

// The number of alphanumeric characters (Alphabetic, or a number: Nd, Nl, No) in a text.
std::size_t count_alphanumeric(std::string_view text);

// Whether the alias, trimmed of white space and folded, occurs as a whole word in the folded
// haystack. Needles with fewer than 3 alphanumeric characters never match. Occurrences are
// searched left to right without overlap; the first one bounded by non-alphanumerics (or the
// ends of the haystack) wins.
bool alias_matches(std::string_view haystack, std::string_view alias);

// The client and the name or alias that matched (the name tried first, then the aliases in
// stored order), exactly as stored. None when nothing matches.
std::optional<std::pair<Client, std::string>> match_client_in_title(std::string_view title,
                                                                    const Client& client);

// Fills clientId, suggestedClientId, matchKind and matchEvidence of an untouched pending entry
// from the remembered choices (newest first, skipping those whose client is archived or gone)
// and then the names and aliases of the clients that are not archived. A settled entry is left
// exactly as it is.
void suggest_client(Entry& entry, const std::vector<Client>& clients,
                    const std::vector<ExactRule>& rules);

// suggest_client over many entries: the clients' names and aliases and the rules are folded
// once when the matcher is built, so each entry costs only the folding of its own app and
// title. Gives exactly what suggest_client gives with the same clients and rules; keeps no
// reference to them.
class ClientMatcher {
  public:
    ClientMatcher(const std::vector<Client>& clients, const std::vector<ExactRule>& rules);
    void suggest(Entry& entry) const;

  private:
    struct Candidate {
        std::string stored;  // the evidence, as stored
        std::string needle;  // trimmed and folded; empty when it can never match
    };
    struct ActiveClient {
        std::string id;
        std::vector<Candidate> candidates;  // the name, then the aliases
    };
    struct Rule {
        std::string title;  // the evidence, as stored
        std::string client_id;
    };
    struct KeyHash {
        std::size_t operator()(const std::pair<std::string, std::string>& key) const;
    };

    std::vector<ActiveClient> active_;
    // Folded (app, title) -> the rules that fit it, newest first.
    std::unordered_map<std::pair<std::string, std::string>, std::vector<Rule>, KeyHash> rules_;
    // Client id -> how many clients have it, and whether one of them is not archived.
    std::unordered_map<std::string, std::pair<std::size_t, bool>> ids_;
};

}  // namespace orvik
