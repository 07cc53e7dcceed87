/*
 * Folds texts for loose comparison and suggests a client for a pending entry. normalize_text
 * decomposes a text through ICU's NFD, drops the marks and lower-cases each remaining character on
 * its own. prepare_needle folds a name or alias and empties it when it has fewer than three
 * alphanumerics, and occurs_as_word then looks for it bounded by non-alphanumerics. ClientMatcher
 * folds the clients and rules once. Its suggest tries the rule keyed by the entry's folded app and
 * title first, then the active clients' candidates, and writes the outcome through write_match or
 * write_no_match. suggest_client builds a matcher for a single entry.
 */
#include "import/matching.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <functional>

#include "base/text.hpp"
#include "import/matching_unicode.hpp"

namespace orvik {

namespace {

// ICU owns the instance; it is built once and shared. Should ICU's data be missing, texts are
// folded without decomposition rather than failing a comparison that cannot fail.
const icu::Normalizer2* nfd_instance() {
    // A function-local static is initialised once, even under concurrent first calls; a failed
    // lookup is cached as nullptr, so it is never retried.
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? nfd : nullptr;
    }();
    return instance;
}

// fromUTF8 turns ill-formed bytes into U+FFFD. If normalizing fails, the undecomposed text is
// returned, so callers still get a result.
icu::UnicodeString decompose(std::string_view text) {
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::Normalizer2* nfd = nfd_instance();
    if (nfd == nullptr) return source;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = nfd->normalize(source, status);
    return U_SUCCESS(status) ? decomposed : source;
}

bool is_mark(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
           type == U_ENCLOSING_MARK;
}

// Alphabetic covers letters of every script (ideographs included); the three number categories add
// digits such as '²' or 'Ⅻ'. Punctuation, symbols and spaces are never alphanumeric.
bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// U8_APPEND flags a surrogate or a value beyond U+10FFFF as an error, and such a value is then
// dropped rather than written.
void append_utf8(std::string& out, UChar32 c) {
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(bytes, length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(bytes, static_cast<std::size_t>(length));
}

// The full lower-case mapping of one character seen on its own: lower-casing a string that
// holds only that character gives no context rule (final sigma) a chance, and the root locale
// gives no locale rule one.
void append_lower(std::string& out, UChar32 c) {
    UChar source[U16_MAX_LENGTH];
    int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, U16_MAX_LENGTH, c, error);
    // Eight UTF-16 units hold any full lower-case mapping of one character. A failure, or a result
    // longer than the buffer, keeps the character unchanged instead of losing it.
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lower, 8, source, source_length, "", &status);
    if (error || U_FAILURE(status) || length > 8) {
        append_utf8(out, c);
        return;
    }
    // U16_NEXT joins surrogate pairs, so each mapped code point is written to UTF-8 whole.
    for (int32_t i = 0; i < length;) {
        UChar32 mapped;
        U16_NEXT(lower, i, length, mapped);
        append_utf8(out, mapped);
    }
}

const uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// U8_PREV steps back from pos to the start of the character that ends there. An ill-formed
// sequence gives a negative c, which counts as a boundary.
bool alphanumeric_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return false;
    auto i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_PREV(bytes_of(text), 0, i, c);
    return c >= 0 && is_alphanumeric(c);
}

bool alphanumeric_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return false;
    auto i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(bytes_of(text), i, static_cast<int32_t>(text.size()), c);
    return c >= 0 && is_alphanumeric(c);
}

// The folded form an alias is searched by; empty when it can never match.
std::string prepare_needle(std::string_view alias) {
    std::string needle = normalize_text(white_space_trimmed(alias));
    if (count_alphanumeric(needle) < 3) needle.clear();
    return needle;
}

// Both texts are folded, so both are valid UTF-8 and an occurrence always begins and ends on
// character boundaries.
bool occurs_as_word(std::string_view haystack, std::string_view needle) {
    // A rejected occurrence restarts the search at its end. With needle 'acme' in 'acme2 acme',
    // the hit at 0 is followed by '2' and rejected; the search resumes at 4 and finds 'acme' at 6,
    // bounded by a space and the end, so the result is true.
    if (needle.empty()) return false;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = haystack.find(needle, from);
        if (at == std::string_view::npos) return false;
        const std::size_t after = at + needle.size();
        if (!alphanumeric_before(haystack, at) && !alphanumeric_at(haystack, after)) return true;
        from = after;
    }
}

// Both the current and the suggested client are set to the same id, and the evidence is the name,
// alias or rule title as stored, not folded.
void write_match(Entry& entry, const std::string& client_id, const char* kind,
                 const std::string& evidence) {
    entry.clientId = client_id;
    entry.suggestedClientId = client_id;
    entry.matchKind = kind;
    entry.matchEvidence = evidence;
}

// Clears both ids and the evidence, so nothing from an earlier suggestion survives an 'ambiguous'
// or 'unknown' outcome.
void write_no_match(Entry& entry, const char* kind) {
    entry.clientId.reset();
    entry.suggestedClientId.reset();
    entry.matchKind = kind;
    entry.matchEvidence.clear();
}

}  // namespace

// Only the NFD step of normalize_text: marks kept, case untouched.
std::string canonical_decomposition(std::string_view text) {
    std::string out;
    decompose(text).toUTF8String(out);
    return out;
}

// The reserve is only a first guess, since lower-casing can lengthen a text. char32At reads a
// whole code point and U16_LENGTH advances by 1 or 2 units. Example: NFD turns 'Å' into 'A' plus
// U+030A; the mark is dropped and 'A' becomes 'a'.
std::string normalize_text(std::string_view text) {
    const icu::UnicodeString decomposed = decompose(text);
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (!is_mark(c)) append_lower(out, c);
    }
    return out;
}

// An ill-formed byte sequence reads as a negative c and is not counted.
std::size_t count_alphanumeric(std::string_view text) {
    const uint8_t* bytes = bytes_of(text);
    const auto length = static_cast<int32_t>(text.size());
    std::size_t count = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && is_alphanumeric(c)) ++count;
    }
    return count;
}

// Folds the haystack on every call.
bool alias_matches(std::string_view haystack, std::string_view alias) {
    const std::string needle = prepare_needle(alias);
    return !needle.empty() && occurs_as_word(normalize_text(haystack), needle);
}

// The name is tried before the aliases, so a client matching both reports its name. A name shorter
// than three alphanumerics folds to an empty needle and is skipped.
std::optional<std::pair<Client, std::string>> match_client_in_title(std::string_view title,
                                                                    const Client& client) {
    const std::string haystack = normalize_text(title);
    if (occurs_as_word(haystack, prepare_needle(client.name))) {
        return std::pair{client, client.name};
    }
    for (const std::string& alias : client.aliases) {
        if (occurs_as_word(haystack, prepare_needle(alias))) return std::pair{client, alias};
    }
    return std::nullopt;
}

// The settled check comes first, so a settled entry costs no matcher construction.
void suggest_client(Entry& entry, const std::vector<Client>& clients,
                    const std::vector<ExactRule>& rules) {
    if (is_settled_entry(entry)) return;
    ClientMatcher(clients, rules).suggest(entry);
}

// Mixes the second hash with a constant and shifts of the first, so (a, b) and (b, a) do not
// generally collide as a plain XOR would.
std::size_t ClientMatcher::KeyHash::operator()(
    const std::pair<std::string, std::string>& key) const {
    const std::size_t first = std::hash<std::string>{}(key.first);
    return first ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (first << 6) +
                    (first >> 2));
}

// ids_ counts every client, archived ones included, while active_ gets one ActiveClient per
// non-archived client, so clients sharing an id each appear.
ClientMatcher::ClientMatcher(const std::vector<Client>& clients,
                             const std::vector<ExactRule>& rules) {
    for (const Client& client : clients) {
        // The map value starts at {0, false} the first time an id is seen.
        auto& [count, any_active] = ids_[client.id];
        ++count;
        if (client.archived) continue;
        any_active = true;
        ActiveClient active{client.id, {}};
        active.candidates.reserve(client.aliases.size() + 1);
        active.candidates.push_back({client.name, prepare_needle(client.name)});
        for (const std::string& alias : client.aliases) {
            active.candidates.push_back({alias, prepare_needle(alias)});
        }
        active_.push_back(std::move(active));
    }
    // Rules are walked from the back, so within each key's list a later rule of the vector comes
    // first.
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
        rules_[{normalize_text(rule->app), normalize_text(rule->title)}].push_back(
            {rule->title, rule->clientId});
    }
}

void ClientMatcher::suggest(Entry& entry) const {
    if (is_settled_entry(entry)) return;
    const std::string title = normalize_text(entry.title);

    if (!rules_.empty()) {
        const auto fitting = rules_.find({normalize_text(entry.app), title});
        if (fitting != rules_.end()) {
            for (const Rule& rule : fitting->second) {
                const auto id = ids_.find(rule.client_id);
                // The first rule whose id belongs to a non-archived client decides. The count
                // includes archived clients: two clients sharing an id, one archived, give a count
                // of 2 and so 'ambiguous'.
                if (id == ids_.end() || !id->second.second) continue;
                if (id->second.first == 1) {
                    write_match(entry, rule.client_id, "remembered", rule.title);
                } else {
                    write_no_match(entry, "ambiguous");
                }
                return;
            }
        }
    }

    // The break counts each client once, even if its name and an alias both occur. A match by a
    // second client ends the scan as 'ambiguous' at once.
    const ActiveClient* first = nullptr;
    const std::string* evidence = nullptr;
    for (const ActiveClient& client : active_) {
        for (const Candidate& candidate : client.candidates) {
            if (!occurs_as_word(title, candidate.needle)) continue;
            if (first != nullptr) {
                write_no_match(entry, "ambiguous");
                return;
            }
            first = &client;
            evidence = &candidate.stored;
            break;
        }
    }
    if (first != nullptr) {
        write_match(entry, first->id, "alias", *evidence);
    } else {
        write_no_match(entry, "unknown");
    }
}

}  // namespace orvik
