/*
 * Tests for the matching code that folds text, counts letters and digits, searches titles for
 * client names and aliases, and proposes a client for a time entry. normalize_text folds by
 * canonical decomposition, mark dropping and lower-casing, and alias_matches searches the folded
 * title for the folded alias as a bounded word. match_client_in_title builds on alias_matches, and
 * suggest_client builds on both after trying remembered exact rules. ClientMatcher is checked
 * against suggest_client on a grid of inputs. The decomposition test reads Unicode's conformance
 * file through a bzcat pipe, so that file must be installed.
 */
#include "import/matching.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "import/matching_unicode.hpp"

namespace orvik {
namespace {

// ---------------------------------------------------------------------------------------------
// Folding

struct FoldCase {
    // text is the UTF-8 input and folded the exact bytes normalize_text must return.
    const char* text;
    const char* folded;
};

TEST(NormalizeText, FoldsByDecompositionMarkDropAndLowerCase) {
    const FoldCase cases[] = {
        {"Bageriet Åkerö", "bageriet akero"},
        {"Café", "cafe"},
        {"CAFE", "cafe"},
        {"Cafe\u0301", "cafe"},                // already decomposed
        {"  Two  Spaces ", "  two  spaces "},  // nothing trimmed or collapsed
        {"A-B_C 1.2", "a-b_c 1.2"},
        // Hangul syllables come apart into conjoining jamo, which are letters, not marks.
        {"\uD55C", "\u1112\u1161\u11AB"},
        // No final-sigma rule: every capital sigma becomes σ.
        {"ΟΔΟΣ", "οδοσ"},
        // No locale rule: I is i, not dotless ı; İ decomposes to I and a dot, which is dropped.
        {"ISTANBUL", "istanbul"},
        {"\u0130", "i"},
        // Spacing (Mc) and enclosing (Me) marks are dropped like non-spacing ones.
        {"\u0915\u093E", "\u0915"},
        {"a\u20DD", "a"},
        // Compatibility forms are not decomposed: only the canonical decomposition applies.
        {"\uFB01", "\uFB01"},
        {"\u216B", "\u217B"},  // ROMAN NUMERAL TWELVE lower-cases to its small form
        {"\xFF", "\uFFFD"},    // invalid UTF-8 reads as the replacement character
        {"", ""},
    };
    // The input is streamed into the failure message so a failing row names its own text.
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_text(c.text), c.folded) << c.text;
    }
}

// Encodes each code point with ICU's U8_APPEND; a code point it flags as an error, such as a
// surrogate, is skipped silently, so {0x41, 0xE5} gives "A\xC3\xA5" and a lone surrogate gives "".
std::string utf8_of(const std::vector<UChar32>& code_points) {
    std::string out;
    for (UChar32 c : code_points) {
        char bytes[U8_MAX_LENGTH];
        int32_t length = 0;
        UBool error = false;
        // length starts at zero for each code point and U8_APPEND advances it by the bytes
        // written, one to four.
        U8_APPEND(bytes, length, U8_MAX_LENGTH, c, error);
        if (!error) out.append(bytes, static_cast<std::size_t>(length));
    }
    return out;
}

// Splits a field on white space and reads each token as hex, so " 0041 0301 " gives {0x41, 0x301};
// an empty field gives an empty vector.
std::vector<UChar32> parse_code_points(const std::string& field) {
    std::vector<UChar32> out;
    std::istringstream in(field);
    std::string hex;
    while (in >> hex) out.push_back(static_cast<UChar32>(std::stoul(hex, nullptr, 16)));
    return out;
}

// Unicode's own conformance data, from Debian's unicode-data package: every NFD invariant
// (c3 == NFD(c1) == NFD(c2) == NFD(c3), c5 == NFD(c4) == NFD(c5)), and every character not
// listed in part 1 must decompose to itself.
TEST(NormalizeText, DecompositionPassesUnicodeConformanceData) {
    constexpr const char* kCommand = "bzcat /usr/share/unicode/NormalizationTest.txt.bz2";
    // pclose as the deleter closes the pipe on every way out, including an ASSERT that returns
    // early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(kCommand, "r"), pclose);
    // popen can succeed even when bzcat or the file is missing; that case shows up as too few
    // cases below.
    ASSERT_NE(pipe, nullptr);

    std::string line;
    std::string part;
    std::set<UChar32> part1;
    std::size_t cases = 0;
    std::size_t failures = 0;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        line = buffer;
        // Comment lines and blank lines carry no data.
        if (line.empty() || line[0] == '#' || line[0] == '\n') continue;
        if (line[0] == '@') {
            // A part header keeps only its first word, so "@Part1 # ..." sets part to "@Part1".
            part = line.substr(0, line.find_first_of(" \n#"));
            continue;
        }
        std::vector<std::string> columns;
        // The trailing '#' comment is cut off first so its text never becomes a column.
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string field;
        while (std::getline(fields, field, ';')) columns.push_back(field);
        ASSERT_GE(columns.size(), 5u) << line;
        std::vector<std::string> c;
        for (int i = 0; i < 5; ++i) c.push_back(utf8_of(parse_code_points(columns[i])));
        // Only the first code point of column one is recorded; these are the characters the
        // identity sweep below must not test.
        if (part == "@Part1") part1.insert(parse_code_points(columns[0]).front());

        // Pairs of source and expected NFD in zero-based columns: NFD(c1), NFD(c2) and NFD(c3)
        // must equal c3, and NFD(c4) and NFD(c5) must equal c5.
        const std::pair<const std::string*, const std::string*> invariants[] = {
            {&c[0], &c[2]}, {&c[1], &c[2]}, {&c[2], &c[2]}, {&c[3], &c[4]}, {&c[4], &c[4]},
        };
        for (const auto& [source, expected] : invariants) {
            ++cases;
            // ++failures is evaluated only on a mismatch, so every failure is counted while only
            // the first ten are printed.
            if (canonical_decomposition(*source) != *expected && ++failures <= 10) {
                ADD_FAILURE() << "NFD of line: " << line;
            }
        }
    }
    // A missing file or bzcat gives an empty pipe, which would otherwise pass with zero failures.
    EXPECT_GT(cases, 80000u);  // the whole file was read, not an empty pipe
    EXPECT_GT(part1.size(), 10000u);
    EXPECT_EQ(failures, 0u);

    std::size_t identity_failures = 0;
    // Surrogates are skipped because utf8_of encodes them as "", which would make the comparison
    // vacuous.
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || part1.contains(c)) continue;
        const std::string text = utf8_of({c});
        if (canonical_decomposition(text) != text && ++identity_failures <= 10) {
            ADD_FAILURE() << "U+" << std::hex << c << " should decompose to itself";
        }
    }
    EXPECT_EQ(identity_failures, 0u);
}

// Letters count by the Unicode Alphabetic sense and numbers by Nd, Nl and No; marks and invalid
// bytes count zero.
TEST(CountAlphanumeric, CountsLettersAndNumbersInTheUnicodeSense) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"abc", 3},      {"A-B-C", 3}, {"Q 4 2", 3},
        {"_-!? \t", 0},  {"Åkerö", 5}, {"\u65E5\u672C", 2},  // CJK ideographs are Alphabetic
        {"\u0663", 1},                                       // ARABIC-INDIC DIGIT THREE (Nd)
        {"\u216B", 1},                                       // ROMAN NUMERAL TWELVE (Nl)
        {"\u00BD", 1},                                       // VULGAR FRACTION ONE HALF (No)
        {"\u0301", 0},                                       // a lone combining mark
        {"\xFF\xFE", 0},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(count_alphanumeric(text), count) << text;

    // In ASCII exactly 0-9, A-Z and a-z.
    for (int c = 0; c < 128; ++c) {
        // Every other ASCII byte, controls and punctuation included, must count zero.
        const bool expected =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(count_alphanumeric(std::string(1, static_cast<char>(c))), expected ? 1u : 0u)
            << c;
    }
}

// ---------------------------------------------------------------------------------------------
// Alias search

struct AliasCase {
    // title is the text searched, alias the text sought, and matches whether alias_matches must
    // report a hit.
    const char* title;
    const char* alias;
    bool matches;
};

// Both sides are folded and the alias's outer white space is ignored, as the Studio North row
// shows. A hit needs no letter or digit on either side of the occurrence. In "xab-ab-ab" the only
// occurrence at index 1 follows 'x', and the search resumes at index 6 where only "-ab" is left.
TEST(AliasMatches, FindsWholeWordsOnlyAfterFolding) {
    const AliasCase cases[] = {
        {"Acme - offert.pdf", "Acme", true},
        {"offert (ACME)", "Acme", true},
        {"_acme_", "Acme", true},
        {"acme", "Acme", true},
        {"Acmeville", "Acme", false},
        {"NewAcme", "Acme", false},
        {"acme2", "Acme", false},
        {"2acme", "Acme", false},
        {"AKERO BYGG - Budget", "Åkerö Bygg", true},
        {"studio north", "  Studio North ", true},
        {"studio  north", "Studio North", false},  // runs of white space are not collapsed
        {"Café Noir", "cafe", true},
        {"caféteria", "cafe", false},  // the dropped accent leaves a letter right after
        {"x akérö", "Åkerö", true},
        // Fewer than three letters or digits never match.
        {"AB", "AB", false},
        {"A1 report", "A1", false},
        {"Q4", "Q4", false},
        {"x1", " x1 ", false},
        {"a-b", "a-b", false},
        {"", "", false},
        {"   ", "   ", false},
        // Three are enough, wherever they stand.
        {"ABC", "ABC", true},
        {"see A-B-C now", "A-B-C", true},
        {"Q 4 2", "Q 4 2", true},
        // Non-overlapping search: the first occurrence is rejected and the search resumes after
        // it, so the later, well-bounded one is never seen.
        {"xab-ab-ab", "ab-ab", false},
        {"xab-ab ab-ab", "ab-ab", true},
        {"acmeacme acme", "acme", true},
        // A letter outside ASCII is a word character too.
        {"Ωacme", "acme", false},
        {"日acme", "acme", false},
        {"—acme—", "acme", true},
        // A mark next to an occurrence has been dropped by the fold.
        {"acme\u0301", "acme", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alias_matches(c.title, c.alias), c.matches)
            << "title '" << c.title << "' alias '" << c.alias << "'";
    }
}

TEST(MatchClientInTitle, TriesTheNameFirstAndReturnsTheCandidateAsStored) {
    // The fourth member is the alias list and the fifth the archived flag, in the same order the
    // client helper below builds them.
    const Client client{"c1", "Acme", "#b9b2d5", {"  Studio North ", "Roadrunner"}, false};
    // The title holds both the name and an alias; the result reports the name, which is tried
    // first.
    const auto by_name = match_client_in_title("acme roadrunner", client);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->first, client);
    EXPECT_EQ(by_name->second, "Acme");

    const auto by_alias = match_client_in_title("STUDIO NORTH - plan", client);
    ASSERT_TRUE(by_alias);
    // The returned candidate keeps its stored spacing, not the folded form that matched.
    EXPECT_EQ(by_alias->second, "  Studio North ");

    const auto second_alias = match_client_in_title("meep roadrunner", client);
    ASSERT_TRUE(second_alias);
    EXPECT_EQ(second_alias->second, "Roadrunner");

    // Neither the name nor any alias appears as a bounded word, so there is no result.
    EXPECT_FALSE(match_client_in_title("Acmeville", client));
}

// ---------------------------------------------------------------------------------------------
// Suggestion

Entry pending(std::string app, std::string title) {
    // The fields suggest_client must never touch are set to recognisable values, and status is
    // pending so the entry is open to a suggestion.
    Entry e;
    e.id = "aw:w:1:0";
    e.day = "2025-01-10";
    e.app = std::move(app);
    e.title = std::move(title);
    e.status = "pending";
    e.matchKind = "unknown";
    e.description = "kept";
    e.activity = "documents";
    e.billable = true;
    return e;
}

// Clients default to no aliases and active; only archived clients opt out of matching.
Client client(std::string id, std::string name, std::vector<std::string> aliases = {},
              bool archived = false) {
    return Client{std::move(id), std::move(name), "#b9b2d5", std::move(aliases), archived};
}

// client is the id expected in both client fields, or nullopt for none; evidence is the matched
// text as stored, or empty.
struct Suggestion {
    std::optional<std::string> client;
    std::string kind;
    std::string evidence;
};

// A suggestion sets both clientId and suggestedClientId, and no suggestion clears both.
void expect_suggestion(const Entry& e, const Suggestion& s, const std::string& context) {
    EXPECT_EQ(e.clientId, s.client) << context;
    EXPECT_EQ(e.suggestedClientId, s.client) << context;
    EXPECT_EQ(e.matchKind, s.kind) << context;
    EXPECT_EQ(e.matchEvidence, s.evidence) << context;
}

// An alias hit, a name hit, two clients at once (ambiguous), an archived client, a match only in
// the app name, and an empty title are each checked.
TEST(SuggestClient, ProposesByNameOrAliasAmongActiveClients) {
    const std::vector<Client> clients = {
        client("acme", "Acme", {"Roadrunner"}),
        client("north", "Studio North", {"north-board"}),
        client("old", "Oldco", {"Legacy"}, true),
        client("akero", "Bageriet Åkerö", {"Åkerö Bygg"}),
    };
    struct Case {
        const char* app;
        const char* title;
        Suggestion expected;
    };
    const Case cases[] = {
        {"Chrome", "Roadrunner budget", {"acme", "alias", "Roadrunner"}},
        {"Chrome", "Acme roadrunner", {"acme", "alias", "Acme"}},  // name wins over alias
        {"Chrome", "AKERO BYGG - Budget", {"akero", "alias", "Åkerö Bygg"}},
        {"Chrome", "Acme and Studio North", {std::nullopt, "ambiguous", ""}},
        {"Chrome", "Oldco legacy plans", {std::nullopt, "unknown", ""}},  // archived
        {"Acme", "notes.txt", {std::nullopt, "unknown", ""}},  // the app is never searched
        {"Chrome", "", {std::nullopt, "unknown", ""}},
    };
    for (const auto& c : cases) {
        Entry e = pending(c.app, c.title);
        // Stale values prove that a new result overwrites the old evidence and client, and that no
        // match clears them.
        e.matchEvidence = "stale";
        e.clientId = "stale";
        suggest_client(e, clients, {});
        expect_suggestion(e, c.expected, c.title);
        EXPECT_EQ(e.description, "kept");
        EXPECT_EQ(e.activity, "documents");
        EXPECT_TRUE(e.billable);
        EXPECT_EQ(e.status, "pending");
    }
}

// Edited, manual, approved and ignored entries are not touched even when a rule and a name both
// fit.
TEST(SuggestClient, LeavesSettledEntriesExactlyAsTheyAre) {
    const std::vector<Client> clients = {client("acme", "Acme")};
    Entry edited = pending("Chrome", "Acme");
    edited.edited = true;
    Entry manual = pending("Chrome", "Acme");
    manual.manual = true;
    Entry approved = pending("Chrome", "Acme");
    approved.status = "approved";
    Entry ignored = pending("Chrome", "Acme");
    ignored.status = "ignored";
    // Each entry is taken by value so every pass starts from its own copy; the whole-entry
    // comparison catches a change to any field.
    for (Entry e : {edited, manual, approved, ignored}) {
        e.clientId = "x";
        e.suggestedClientId = "y";
        e.matchKind = "remembered";
        e.matchEvidence = "z";
        const Entry before = e;
        suggest_client(e, clients, {{"Chrome", "Acme", "acme"}});
        EXPECT_EQ(e, before);
    }
}

// An ExactRule is app, title and client id; later rules in the list count as newer. App and title
// fit after folding but must be otherwise equal, with no trimming.
TEST(SuggestClient, RemembersChoicesNewestFirstWhileTheirClientIsActive) {
    const std::vector<Client> clients = {
        client("acme", "Acme"),
        client("north", "Studio North"),
        client("old", "Oldco", {}, true),
    };
    struct Case {
        const char* name;
        std::vector<ExactRule> rules;
        const char* app;
        const char* title;
        Suggestion expected;
    };
    const Case cases[] = {
        {"folded app and title fit; evidence is the rule's title as stored",
         {{"Code", "Offert.PDF", "north"}},
         "code",
         "OFFERT.pdf",
         {"north", "remembered", "Offert.PDF"}},
        {"the newest of two fitting rules wins",
         {{"Code", "plan", "acme"}, {"Code", "plan", "north"}},
         "Code",
         "plan",
         {"north", "remembered", "plan"}},
        {"a rule beats the aliases",
         {{"Chrome", "Acme board", "north"}},
         "Chrome",
         "Acme board",
         {"north", "remembered", "Acme board"}},
        {"an archived client's rule gives way to an older one",
         {{"Code", "plan", "acme"}, {"Code", "plan", "old"}},
         "Code",
         "plan",
         {"acme", "remembered", "plan"}},
        {"a rule whose client is gone gives way to the aliases",
         {{"Chrome", "Acme board", "deleted"}},
         "Chrome",
         "Acme board",
         {"acme", "alias", "Acme"}},
        {"white space differences miss",
         {{"Code", "plan ", "north"}},
         "Code",
         "plan",
         {std::nullopt, "unknown", ""}},
        {"punctuation differences miss",
         {{"Code", "plan.", "north"}},
         "Code",
         "plan",
         {std::nullopt, "unknown", ""}},
        {"the app must fit too",
         {{"Word", "plan", "north"}},
         "Code",
         "plan",
         {std::nullopt, "unknown", ""}},
    };
    for (const auto& c : cases) {
        Entry e = pending(c.app, c.title);
        suggest_client(e, clients, c.rules);
        expect_suggestion(e, c.expected, c.name);
    }
}

// The rule's id names two clients, one archived, and that still counts as ambiguous rather than
// falling back to the active one.
TEST(SuggestClient, ARuleForAnIdSharedByTwoClientsIsAmbiguous) {
    const std::vector<Client> clients = {client("dup", "First"), client("dup", "Second", {}, true)};
    Entry e = pending("Code", "plan");
    suggest_client(e, clients, {{"Code", "plan", "dup"}});
    expect_suggestion(e, {std::nullopt, "ambiguous", ""}, "shared id");
}

// With nothing to match, an earlier alias suggestion is wiped back to unknown.
TEST(SuggestClient, WithNoClientsAndNoRulesEverythingIsUnknown) {
    Entry e = pending("Chrome", "Acme");
    e.clientId = "acme";
    e.suggestedClientId = "acme";
    e.matchKind = "alias";
    e.matchEvidence = "Acme";
    suggest_client(e, {}, {});
    expect_suggestion(e, {std::nullopt, "unknown", ""}, "empty");
}

// The grid of 3 apps by 6 titles covers a rule for an archived client, an alias under three
// alphanumerics, two names in one title and an empty title.
TEST(ClientMatcher, GivesWhatSuggestClientGivesOverManyEntries) {
    const std::vector<Client> clients = {
        client("acme", "Acme", {"Roadrunner", "ab"}),
        client("north", "Studio North"),
        client("old", "Oldco", {}, true),
    };
    const std::vector<ExactRule> rules = {
        {"Code", "plan", "acme"}, {"Code", "plan", "old"}, {"Mail", "Roadrunner", "north"}};
    // Built once from the same clients and rules, the matcher must give entries equal field for
    // field to what suggest_client gives.
    const ClientMatcher matcher(clients, rules);
    const char* titles[] = {"plan", "Roadrunner", "Acme & Studio North", "Oldco", "ab", ""};
    for (const char* app : {"Code", "Mail", "Chrome"}) {
        for (const char* title : titles) {
            Entry by_matcher = pending(app, title);
            Entry by_function = by_matcher;
            matcher.suggest(by_matcher);
            suggest_client(by_function, clients, rules);
            EXPECT_EQ(by_matcher, by_function) << app << " / " << title;
        }
    }
}

}  // namespace
}  // namespace orvik
