/*
 * Pins the text forms of stored records and of replies. The encode_* and decode_* functions are
 * checked against exact payload texts, so member order, escaping and the refusal of malformed
 * input are fixed byte for byte. expect_reads also feeds each case with a trailing space, which
 * hands it to the full reader, and requires that reader to agree with the fast ordered one. The
 * *_to_value, reply_text and pretty_text tests fix sorted member order, null for non-finite floats
 * and the spelling of floats, and compare with nlohmann's dump wherever the two are meant to
 * match.
 */
#include "base/json_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orvik {
namespace {

// Parses an instant the test knows to be valid; value() throws on a bad text, which fails the
// test.
Instant at(std::string_view text) {
    return parse_instant(text).value();
}

// Replaces only the first occurrence and reports a pattern that is not found, so a case whose edit
// missed cannot pass silently as the unedited payload.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

// Collects an object's keys in iteration order, so tests can check the order in which members are
// written.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The record that kEntryPayload encodes. Its end carries half a second, so fractional instants are
// written; edited, manual and groupBreak keep their false defaults.
Entry sample_entry() {
    Entry e;
    e.id = "aw:window:42";
    e.day = "2024-03-01";
    e.start = at("2024-03-01T09:00:00Z");
    e.end = at("2024-03-01T09:30:00.500Z");
    e.app = "Code";
    e.title = "orvik — main.cpp";
    e.clientId = "acme";
    e.suggestedClientId = std::nullopt;
    e.matchKind = "alias";
    e.matchEvidence = "acme";
    e.description = "";
    e.activity = "work";
    e.billable = true;
    e.status = "pending";
    return e;
}

// Exactly what encode_entry writes for sample_entry: members in declaration order, no white space,
// and null for the empty suggestedClientId.
const std::string kEntryPayload =
    R"({"id":"aw:window:42","day":"2024-03-01","start":"2024-03-01T09:00:00Z",)"
    R"("end":"2024-03-01T09:30:00.500Z","app":"Code","title":"orvik — main.cpp",)"
    R"("clientId":"acme","suggestedClientId":null,"matchKind":"alias","matchEvidence":"acme",)"
    R"("description":"","activity":"work","billable":true,"status":"pending","edited":false,)"
    R"("manual":false,"groupBreak":false})";

// default_settings() as written; compared byte for byte in both directions.
const std::string kDefaultSettingsPayload =
    R"({"locale":"sv","timezone":"Europe/Stockholm","importEnabled":false,"importWindows":[],)"
    R"("bucketId":null,"excludedApps":["1Password","Bitwarden","Keychain Access","Morvale",)"
    R"("ActivityWatch"],"excludedTerms":["Incognito","Inkognito","Private Browsing",)"
    R"("Privat surfning"],"retentionDays":14,"orvikStartedAt":null,"lastSyncAt":null,)"
    R"("exactRules":[]})";

// Uses every optional member: a closed and an open import window, a bucket, two instants (one with
// milliseconds) and one exact rule.
const std::string kSettingsPayload =
    R"({"locale":"en","timezone":"Europe/Stockholm","importEnabled":true,)"
    R"("importWindows":[{"start":"2024-03-01T08:00:00Z","end":"2024-03-01T10:00:00Z"},)"
    R"({"start":"2024-03-02T08:00:00Z","end":null}],"bucketId":"aw-watcher-window_host",)"
    R"("excludedApps":["1Password"],"excludedTerms":[],"retentionDays":30,)"
    R"("orvikStartedAt":"2024-03-01T08:00:00Z","lastSyncAt":"2024-03-02T08:00:00.250Z",)"
    R"("exactRules":[{"app":"Slack","title":"acme","clientId":"acme"}]})";

const std::string kClientPayload =
    R"({"id":"acme","name":"Acme AB","color":"#b9b2d5","aliases":["acme","ACME"],"archived":false})";

// Both directions must hold: writing the defaults gives this text, and reading this text gives the
// defaults.
TEST(PayloadText, DefaultSettingsByteForByte) {
    EXPECT_EQ(encode_settings(default_settings()).value(), kDefaultSettingsPayload);
    EXPECT_EQ(decode_settings(kDefaultSettingsPayload).value(), default_settings());
}

// Each record must equal its fixed text when written and read back to the same value. A negative
// retentionDays is written as a plain signed integer.
TEST(PayloadText, RecordsKeepDeclarationOrderAndReadBack) {
    EXPECT_EQ(encode_entry(sample_entry()).value(), kEntryPayload);
    EXPECT_EQ(decode_entry(kEntryPayload).value(), sample_entry());

    const Settings settings = decode_settings(kSettingsPayload).value();
    EXPECT_EQ(settings.importWindows.size(), 2u);
    EXPECT_EQ(settings.importWindows[1].end, std::nullopt);
    EXPECT_EQ(settings.exactRules.at(0).clientId, "acme");
    EXPECT_EQ(encode_settings(settings).value(), kSettingsPayload);

    EXPECT_EQ(encode_client(decode_client(kClientPayload).value()).value(), kClientPayload);

    const Feedback feedback{"2024-03-01", 5, "bra dag"};
    EXPECT_EQ(encode_feedback(feedback).value(),
              R"({"day":"2024-03-01","rating":5,"note":"bra dag"})");
    EXPECT_EQ(decode_feedback(encode_feedback(feedback).value()).value(), feedback);

    Settings negative = default_settings();
    negative.retentionDays = -3;
    EXPECT_NE(encode_settings(negative).value().find(R"("retentionDays":-3,)"), std::string::npos);
}

TEST(PayloadText, EscapesOnlyQuoteBackslashAndControlCharacters) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
        {"\x7f", "\"\x7f\""},
        {"a/b</script>", R"("a/b</script>")"},
        {"Privat surfning – åäö €  😀", R"("Privat surfning – åäö €  😀")"},
    };
    for (const auto& c : cases) {
        const Feedback feedback{"2024-03-01", 1, c.text};
        const std::string payload = encode_feedback(feedback).value();
        EXPECT_EQ(payload, R"({"day":"2024-03-01","rating":1,"note":)" + c.json + "}") << c.json;
        EXPECT_EQ(decode_feedback(payload).value(), feedback) << c.json;
    }
}

// Each text is malformed UTF-8: a stray byte, a cut sequence, an overlong form, an encoded
// surrogate and a code point beyond U+10FFFF. The writer refuses each one with storage instead of
// producing a payload that its reader would reject.
TEST(PayloadText, InvalidUtf8IsRefusedRatherThanStoredUnreadable) {
    for (const char* bad : {"\xff", "caf\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        const auto written = encode_feedback(Feedback{"2024-03-01", 1, bad});
        ASSERT_FALSE(written.has_value()) << bad;
        EXPECT_EQ(written.error().error_code, "storage");
    }
}

// One row of a reading table: a name for failure messages, the text, and whether it must read.
struct ReadCase {
    const char* name;
    std::string payload;
    bool ok;
};

// A text as the writer lays it out is read by the fast ordered reader, any other by the full
// one. A trailing space leaves every text to the full reader, so each case also checks that
// the two read it to the same record, or both refuse it.
void expect_reads(const std::vector<ReadCase>& cases, auto decode) {
    // Any refusal must carry storage. The spaced form must agree on success and, when it reads, on
    // the record itself.
    for (const auto& c : cases) {
        const auto record = decode(c.payload);
        EXPECT_EQ(record.has_value(), c.ok) << c.name << ": " << c.payload;
        if (!record) {
            EXPECT_EQ(record.error().error_code, "storage") << c.name;
        }
        const auto by_full_reader = decode(c.payload + " ");
        ASSERT_EQ(by_full_reader.has_value(), record.has_value()) << c.name;
        if (record) {
            EXPECT_EQ(*by_full_reader, *record) << c.name;
        }
    }
}

// Absent groupBreak and clientId read as their defaults, but a null groupBreak does not. Duplicate
// keys, keys in another case, trailing content, wrong types, non-instants, instants without an
// offset, comments, raw control bytes, invalid UTF-8, lone surrogates, leading zeros and unknown
// escapes are refused. Unknown members of any shape, and known keys in another order, are
// accepted.
TEST(PayloadReader, EntryReadingRules) {
    const std::string& p = kEntryPayload;
    expect_reads(
        {
            {"as written", p, true},
            {"white space around", " \n\t" + p + " \r\n", true},
            {"groupBreak absent", replaced(p, R"(,"groupBreak":false)", ""), true},
            {"groupBreak null", replaced(p, R"("groupBreak":false)", R"("groupBreak":null)"),
             false},
            {"clientId absent", replaced(p, R"("clientId":"acme",)", ""), true},
            {"title twice",
             replaced(p, R"("app":"Code",)", R"("title":"orvik — main.cpp","app":"Code",)"), false},
            {"id twice", replaced(p, "}", R"(,"id":"aw:window:42"})"), false},
            {"unknown object", replaced(p, "{", R"({"extra":{"a":[1,{"b":null}],"id":3},)"), true},
            {"unknown array",
             replaced(p, "}", R"(,"extra":[[],{},[{"x":[]}],"s",1.5,-2,true,null]})"), true},
            {"unknown null", replaced(p, "}", R"(,"extra":null})"), true},
            {"unknown scalars", replaced(p, "{", R"({"a":1.5,"b":"x","c":false,"d":-1,)"), true},
            {"key of other case", replaced(p, R"("title")", R"("Title")"), false},
            {"trailing value", p + "{}", false},
            {"trailing text", p + " x", false},
            {"two objects", p + p, false},
            {"truncated", p.substr(0, p.size() - 1), false},
            {"array", "[" + p + "]", false},
            {"string", R"("text")", false},
            {"empty", "", false},
            {"id a number", replaced(p, R"("aw:window:42")", "42"), false},
            {"billable a text", replaced(p, R"("billable":true)", R"("billable":"true")"), false},
            {"billable a number", replaced(p, R"("billable":true)", R"("billable":1)"), false},
            {"billable null", replaced(p, R"("billable":true)", R"("billable":null)"), false},
            {"edited missing", replaced(p, R"("edited":false,)", ""), false},
            {"matchEvidence null",
             replaced(p, R"("matchEvidence":"acme")", R"("matchEvidence":null)"), false},
            {"start not an instant", replaced(p, "2024-03-01T09:00:00Z", "2024-03-01 9:00"), false},
            {"start without offset", replaced(p, "2024-03-01T09:00:00Z", "2024-03-01T09:00:00"),
             false},
            {"start a number", replaced(p, R"("2024-03-01T09:00:00Z")", "1709283600"), false},
            {"clientId an array", replaced(p, R"("acme",)", R"(["acme"],)"), false},
            {"comment", replaced(p, "{", "{/*x*/"), false},
            {"NUL after the value", p + std::string("\0x", 2), false},
            {"raw control byte in a text",
             replaced(p, "Code",
                      "Co\x01"
                      "de"),
             false},
            {"invalid UTF-8",
             replaced(p, "Code",
                      "Co\xff"
                      "de"),
             false},
            {"escaped surrogate pair", replaced(p, "Code", "\\ud83d\\ude00"), true},
            {"escaped lone low surrogate", replaced(p, "Code", "\\udc00"), false},
            {"escaped lone high surrogate", replaced(p, "Code", "\\ud83d"), false},
            {"leading zero", replaced(p, R"("billable":true)", R"("billable":true,"n":01)"), false},
            {"short escapes", replaced(p, "Code", R"(\"C\\o\/d\be\f\n\r\t\")"), true},
            {"escaped key", replaced(p, R"("title")", R"("ti\u0074le")"), true},
            {"escaped letter", replaced(p, "Code", "\\u0043ode"), true},
            {"unknown escape", replaced(p, "Code", R"(Co\de)"), false},
            {"escaped closing quote", replaced(p, R"("Code")", R"("Code\")"), false},
            {"keys in another order",
             replaced(p, R"("app":"Code","title":"orvik — main.cpp")",
                      R"("title":"orvik — main.cpp","app":"Code")"),
             true},
            {"suggestedClientId a text",
             replaced(p, R"("suggestedClientId":null)", R"("suggestedClientId":"acme")"), true},
            {"a long title", replaced(p, "Code", std::string(9000, 'x')), true},
        },
        [](std::string_view payload) {
            // The outline is read by the very same rules.
            const auto whole = decode_entry(payload);
            // decode_entry_outline must accept and refuse exactly the same texts as decode_entry,
            // checked on every case in the table.
            EXPECT_EQ(decode_entry_outline(payload).has_value(), whole.has_value()) << payload;
            return whole;
        });
}

// The ordered reader finds quotation marks and backslashes, and the bytes it must refuse,
// wherever they fall: inside and across its blocks of sixteen bytes and its words of sixty-four
// bits, and in the bytes after the last whole block. The full reader must read each the same.
TEST(PayloadReader, SpecialBytesAnywhereInTheText) {
    // A byte sequence placed inside the title, the text it must decode to, and whether it is
    // accepted at all.
    struct Kind {
        const char* name;
        std::string written;
        std::string read;
        bool ok;
    };
    const Kind kinds[] = {
        {"escaped quote", R"(\")", "\"", true},  {"escaped backslash", R"(\\)", "\\", true},
        {"letter beyond ASCII", "é", "é", true}, {"control byte", "\x01", "", false},
        {"invalid UTF-8", "\xff", "", false},
    };
    for (const Kind& kind : kinds) {
        // Each extra byte of padding shifts the sequence one place further, so 150 lengths put it
        // at every position within several blocks and words.
        for (std::size_t length = 0; length < 150; ++length) {
            const std::string before(length, 'x');
            // The sample's title holds the only non-ASCII bytes; it goes.
            const std::string payload = replaced(kEntryPayload, R"("title":"orvik — main.cpp")",
                                                 R"("title":")" + before + kind.written + "x\"");
            // Each payload is read as written and with a trailing space, so both readers meet
            // every position.
            for (const std::string& form : {payload, payload + " "}) {
                const auto entry = decode_entry(form);
                ASSERT_EQ(entry.has_value(), kind.ok) << kind.name << " after " << length;
                if (entry) {
                    // The padding and the trailing x must survive intact around the decoded
                    // sequence, and app, which comes before title, must be unaffected.
                    EXPECT_EQ(entry->title, before + kind.read + "x")
                        << kind.name << " after " << length;
                    EXPECT_EQ(entry->app, "Code");
                }
            }
        }
    }
}

// The outline leaves id, app, title, both match texts, description and activity empty. Every other
// field, such as day, start, end, clientId, billable and status, must equal the full read.
TEST(PayloadReader, EntryOutlineKeepsWhatTheMetricsAndTheDayUse) {
    Entry expected = decode_entry(kEntryPayload).value();
    for (std::string* dropped :
         {&expected.id, &expected.app, &expected.title, &expected.matchKind,
          &expected.matchEvidence, &expected.description, &expected.activity})
        dropped->clear();
    EXPECT_EQ(decode_entry_outline(kEntryPayload).value(), expected);
}

// An absent clientId and an explicit null read the same, and the writer puts the member back as
// null; a true groupBreak reads as true.
TEST(PayloadReader, OptionalAndDefaultedFieldsReadAsNoneOrFalse) {
    const Entry absent = decode_entry(replaced(replaced(kEntryPayload, R"("clientId":"acme",)", ""),
                                               R"(,"groupBreak":false)", ""))
                             .value();
    EXPECT_EQ(absent.clientId, std::nullopt);
    EXPECT_FALSE(absent.groupBreak);
    const Entry null =
        decode_entry(replaced(kEntryPayload, R"("clientId":"acme")", R"("clientId":null)")).value();
    EXPECT_EQ(null, absent);
    EXPECT_NE(encode_entry(absent).value().find(R"("clientId":null,)"), std::string::npos);
    EXPECT_TRUE(
        decode_entry(replaced(kEntryPayload, R"("groupBreak":false)", R"("groupBreak":true)"))
            .value()
            .groupBreak);
}

// Unknown members are skipped, not kept, so rewriting a record that was read gives back the
// original text.
TEST(PayloadReader, UnknownKeysDisappearWhenWrittenAgain) {
    const std::string with_extra =
        replaced(kEntryPayload, "{", R"({"legacy":{"nested":[1,2,{"id":"x"}]},"more":null,)");
    EXPECT_EQ(encode_entry(decode_entry(with_extra).value()).value(), kEntryPayload);
}

// 10:00 at +01:00 is 09:00 UTC, so the record equals the sample and writes back with Z.
TEST(PayloadReader, InstantWithOffsetReadsAsUtc) {
    const Entry e =
        decode_entry(replaced(kEntryPayload, "2024-03-01T09:00:00Z", "2024-03-01T10:00:00+01:00"))
            .value();
    EXPECT_EQ(format_instant(e.start), "2024-03-01T09:00:00Z");
    EXPECT_EQ(encode_entry(e).value(), kEntryPayload);
}

// bucketId and a window's end may be absent, and lastSyncAt may be null. exactRules,
// importWindows, a window's start and a rule's clientId may not be absent. retentionDays accepts
// any integer from -9223372036854775808 to 9223372036854775807, but not a fraction, an exponent, a
// text or one past the maximum.
TEST(PayloadReader, SettingsReadingRules) {
    const std::string& p = kSettingsPayload;
    expect_reads(
        {
            {"as written", p, true},
            {"bucketId absent", replaced(p, R"("bucketId":"aw-watcher-window_host",)", ""), true},
            {"exactRules absent",
             replaced(p, R"(,"exactRules":[{"app":"Slack","title":"acme","clientId":"acme"}])", ""),
             false},
            {"importWindows absent",
             replaced(
                 p,
                 R"("importWindows":[{"start":"2024-03-01T08:00:00Z","end":"2024-03-01T10:00:00Z"},{"start":"2024-03-02T08:00:00Z","end":null}],)",
                 ""),
             false},
            {"importWindows null",
             replaced(p, R"("importWindows":[)", R"("importWindows":null,"x":[)"), false},
            {"retentionDays 14.0", replaced(p, R"("retentionDays":30)", R"("retentionDays":14.0)"),
             false},
            {"retentionDays 1e1", replaced(p, R"("retentionDays":30)", R"("retentionDays":1e1)"),
             false},
            {"retentionDays -3", replaced(p, R"("retentionDays":30)", R"("retentionDays":-3)"),
             true},
            {"retentionDays max",
             replaced(p, R"("retentionDays":30)", R"("retentionDays":9223372036854775807)"), true},
            {"retentionDays min",
             replaced(p, R"("retentionDays":30)", R"("retentionDays":-9223372036854775808)"), true},
            {"retentionDays past max",
             replaced(p, R"("retentionDays":30)", R"("retentionDays":9223372036854775808)"), false},
            {"retentionDays a text",
             replaced(p, R"("retentionDays":30)", R"("retentionDays":"30")"), false},
            {"window without end", replaced(p, R"(,"end":"2024-03-01T10:00:00Z")", ""), true},
            {"window without start", replaced(p, R"("start":"2024-03-01T08:00:00Z",)", ""), false},
            {"window start twice",
             replaced(p, R"("end":"2024-03-01T10:00:00Z")", R"("start":"2024-03-01T10:00:00Z")"),
             false},
            {"window start null",
             replaced(p, R"("start":"2024-03-01T08:00:00Z")", R"("start":null)"), false},
            {"window unknown key",
             replaced(p, R"({"start":"2024-03-01T08:00:00Z")",
                      R"({"why":{"a":[]},"start":"2024-03-01T08:00:00Z")"),
             true},
            {"window not an object",
             replaced(p, R"("importWindows":[)", R"("importWindows":["2024-03-01T08:00:00Z",)"),
             false},
            {"window list nested", replaced(p, R"("importWindows":[)", R"("importWindows":[[],)"),
             false},
            {"rule without clientId", replaced(p, R"(,"clientId":"acme"})", "}"), false},
            {"rule clientId null", replaced(p, R"("clientId":"acme"})", R"("clientId":null})"),
             false},
            {"excludedApps with a number", replaced(p, R"(["1Password"])", R"(["1Password",3])"),
             false},
            {"excludedApps with null", replaced(p, R"(["1Password"])", R"([null])"), false},
            {"excludedApps an object", replaced(p, R"(["1Password"])", R"({"a":"b"})"), false},
            {"lastSyncAt null", replaced(p, R"("2024-03-02T08:00:00.250Z")", "null"), true},
            {"lastSyncAt not an instant",
             replaced(p, R"("2024-03-02T08:00:00.250Z")", R"("yesterday")"), false},
        },
        decode_settings);

    // Without the three optional keys, bucketId, orvikStartedAt and lastSyncAt read as none.
    const Settings bare =
        decode_settings(
            R"({"locale":"sv","timezone":"UTC","importEnabled":false,"importWindows":[],)"
            R"("excludedApps":[],"excludedTerms":[],"retentionDays":7,"exactRules":[]})")
            .value();
    EXPECT_EQ(bare.bucketId, std::nullopt);
    EXPECT_EQ(bare.orvikStartedAt, std::nullopt);
    EXPECT_EQ(bare.lastSyncAt, std::nullopt);
}

// Removing any one of the five members fails with storage, and aliases must be an array, not a
// single text.
TEST(PayloadReader, ClientNeedsAllFiveKeys) {
    ASSERT_TRUE(decode_client(kClientPayload).has_value());
    for (const char* member : {R"("id":"acme",)", R"("name":"Acme AB",)", R"("color":"#b9b2d5",)",
                               R"("aliases":["acme","ACME"],)", R"(,"archived":false)"}) {
        const auto client = decode_client(replaced(kClientPayload, member, ""));
        ASSERT_FALSE(client.has_value()) << member;
        EXPECT_EQ(client.error().error_code, "storage");
    }
    EXPECT_FALSE(decode_client(replaced(kClientPayload, R"(["acme","ACME"])", R"("acme")")));
}

// rating is accepted only as an integer from 0 to 255; 3.0, a text and null are refused, and note
// is required.
TEST(PayloadReader, FeedbackRatingRange) {
    const auto with_rating = [](std::string rating) {
        return R"({"day":"2024-03-01","rating":)" + rating + R"(,"note":""})";
    };
    expect_reads(
        {
            {"0", with_rating("0"), true},
            {"255", with_rating("255"), true},
            {"256", with_rating("256"), false},
            {"-1", with_rating("-1"), false},
            {"3.0", with_rating("3.0"), false},
            {"text", with_rating(R"("3")"), false},
            {"null", with_rating("null"), false},
            {"note missing", R"({"day":"2024-03-01","rating":3})", false},
        },
        decode_feedback);
    EXPECT_EQ(decode_feedback(with_rating("255")).value().rating, 255);
}

// Reply values list their members sorted by bytes, not in the payload's declaration order; end
// keeps its milliseconds.
TEST(ReplyValue, EntryMembersSortedByBytes) {
    const Json value = entry_to_value(sample_entry());
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{
                                  "activity", "app", "billable", "clientId", "day", "description",
                                  "edited", "end", "groupBreak", "id", "manual", "matchEvidence",
                                  "matchKind", "start", "status", "suggestedClientId", "title"}));
    EXPECT_EQ(value["end"], "2024-03-01T09:30:00.500Z");
    EXPECT_TRUE(value["suggestedClientId"].is_null());
    EXPECT_EQ(entries_to_value({sample_entry(), sample_entry()}).size(), 2u);
}

// Only clients, entries, settings and connector.buckets are set, so the rest show their defaults:
// feedback as null and a connector state of unchecked. Nested records follow the same byte order,
// and once feedback is set its reply text is sorted too.
TEST(ReplyValue, SnapshotMembersAndNestedRecords) {
    Snapshot snapshot;
    snapshot.clients = {decode_client(kClientPayload).value()};
    snapshot.entries = {sample_entry()};
    snapshot.settings = decode_settings(kSettingsPayload).value();
    snapshot.connector.buckets = {{"aw-watcher-window_host", "host", "currentwindow"}};
    snapshot.dataDirectory = "/home/u/.local/share/morvale";
    const Json value = snapshot_to_value(snapshot);
    EXPECT_EQ(keys_of(value),
              (std::vector<std::string>{"clients", "connector", "dataDirectory", "demo", "entries",
                                        "feedback", "metrics", "settings"}));
    EXPECT_TRUE(value["feedback"].is_null());
    EXPECT_EQ(value["clients"][0]["aliases"], Json({"acme", "ACME"}));
    EXPECT_EQ(keys_of(value["connector"]),
              (std::vector<std::string>{"buckets", "lastImportCount", "missingTitles",
                                        "selectedBucket", "state"}));
    EXPECT_EQ(value["connector"]["state"], "unchecked");
    EXPECT_EQ(keys_of(value["connector"]["buckets"][0]),
              (std::vector<std::string>{"hostname", "id", "type"}));
    const Json& settings = value["settings"];
    EXPECT_EQ(settings["retentionDays"], 30);
    EXPECT_EQ(keys_of(settings["importWindows"][0]), (std::vector<std::string>{"end", "start"}));
    EXPECT_TRUE(settings["importWindows"][1]["end"].is_null());
    EXPECT_EQ(keys_of(settings["exactRules"][0]),
              (std::vector<std::string>{"app", "clientId", "title"}));
    EXPECT_EQ(settings["lastSyncAt"], "2024-03-02T08:00:00.250Z");

    snapshot.feedback = Feedback{"2024-03-01", 4, "ok"};
    EXPECT_EQ(reply_text(snapshot_to_value(snapshot)["feedback"]),
              R"({"day":"2024-03-01","note":"ok","rating":4})");
}

// Non-finite floats are written as null and whole doubles keep .0; 0.1 + 0.2 prints as its
// shortest round-trip form. The two fields left unset print as 0.0, and rating is null until it is
// set.
TEST(ReplyValue, MetricsFloatsNonFiniteAndRating) {
    DayMetrics m;
    m.day = "2024-03-01";
    m.trackedSeconds = 3600;
    m.suggestedSeconds = 0.1 + 0.2;
    m.approvedSeconds = std::numeric_limits<double>::quiet_NaN();
    m.manualSeconds = std::numeric_limits<double>::infinity();
    m.unknownSeconds = -std::numeric_limits<double>::infinity();
    m.reviewSeconds = 90.5;
    m.corrections = 2;
    m.entryCount = 7;
    EXPECT_EQ(reply_text(metrics_to_value({m})),
              R"([{"approvedSeconds":null,"correctSuggestionSeconds":0.0,"corrections":2,)"
              R"("day":"2024-03-01","entryCount":7,"manualSeconds":null,"rating":null,)"
              R"("reviewSeconds":90.5,"reviewedSuggestionSeconds":0.0,)"
              R"("suggestedSeconds":0.30000000000000004,"trackedSeconds":3600.0,)"
              R"("unknownSeconds":null}])");
    m.rating = 5;
    EXPECT_EQ(metrics_to_value({m})[0]["rating"], 5);
}

// Keys come out sorted and the pretty form indents by two. Invalid UTF-8 in a reply is replaced
// with U+FFFD instead of throwing.
TEST(ReplyText, CompactPrettyAndNeverThrows) {
    const Json value = Json{{"b", 1}, {"a", Json::array({1.0, "x"})}};
    EXPECT_EQ(reply_text(value), R"({"a":[1.0,"x"],"b":1})");
    EXPECT_EQ(pretty_text(value), "{\n  \"a\": [\n    1.0,\n    \"x\"\n  ],\n  \"b\": 1\n}");
    EXPECT_EQ(reply_text(Json{{"dataDirectory", "/tmp/\xff"}}),
              "{\"dataDirectory\":\"/tmp/\xef\xbf\xbd\"}");
    EXPECT_NO_THROW(pretty_text(Json("caf\xc3")));
}

// Apart from floats, the reply texts are nlohmann's own dump, byte for byte.
TEST(ReplyText, PrettyEntryIsThePrettyTextOfItsValue) {
    // odd packs escapes, a NUL, a control byte, an absent clientId, a start 250 microseconds past
    // the second and a true groupBreak.
    Entry odd = sample_entry();
    odd.title = "quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " \x01 åäö";
    odd.clientId.reset();
    odd.start += std::chrono::microseconds(250);
    odd.groupBreak = true;
    // Longer texts, so escapes and UTF-8 fall inside and across the writer's eight-byte words;
    // malformed UTF-8 too, which no stored entry holds but the pretty form writes as U+FFFD.
    Entry long_texts = sample_entry();
    long_texts.description =
        "a line\nthen \"quoted\" and \\ slashes / \x7f, \xC3\xA5\xC3\xA4 \xF0\x9F\x98\x80 !";
    long_texts.title = "caf\xc3 \xed\xa0\x80 \xff 12345678";
    long_texts.suggestedClientId = "";
    long_texts.clientId.reset();
    // At level 0, append_pretty_entry must equal pretty_text of the entry's value.
    for (const Entry& entry : {sample_entry(), odd, long_texts}) {
        const std::string whole = pretty_text(entry_to_value(entry));
        std::string at_top;
        append_pretty_entry(at_top, entry, 0);
        EXPECT_EQ(at_top, whole);
        // Nested two levels deep, as in the backup's list, or deeper than the writer's spelt-out
        // indentation: every line after the first moves in, onto what the text before it holds.
        for (const int level : {2, 17}) {
            // Builds the expected text by adding two spaces per level after every newline; level
            // 2, for instance, adds four.
            std::string nested = "[", expected = "[";
            append_pretty_entry(nested, entry, level);
            for (const char c : whole) {
                expected += c;
                if (c == '\n') expected.append(static_cast<std::size_t>(2 * level), ' ');
            }
            EXPECT_EQ(nested, expected) << level;
        }
    }
}

// reply_text and pretty_text must equal nlohmann's dump with replacement of invalid UTF-8. The
// values cover null, empty containers, nested containers, 64-bit extremes, every escape, an
// embedded NUL and malformed UTF-8.
TEST(ReplyText, MatchesNlohmannDumpForEveryKindOfValue) {
    const Json values[] = {
        Json(nullptr),
        Json::object(),
        Json::array(),
        Json{{"z", Json::object()}, {"a", Json::array()}, {"Z", {1, -2, 3u}}},
        Json{{"nested", {{"list", {true, false, nullptr, "s"}}, {"n", -9223372036854775807LL - 1}}},
             {"max", 18446744073709551615ULL}},
        Json::array({Json::array({Json::array()}), Json{{"k", "v"}}}),
        Json("esc \" \\ / \b\f\n\r\t \x01 \x1f \x7f åäö 😀"),
        Json(std::string("nul\0inside", 10)),
        Json{{"key \"quoted\"\n", 1}},
        Json("\xff"),
        Json("caf\xc3"),
        Json("\xe2\x82"),
        Json("\xed\xa0\x80 surrogate"),
        Json("\xf0\x9f\x98 cut"),
        Json("\xc0\xaf overlong"),
        Json("\xf4\x90\x80\x80 past the end"),
    };
    for (const Json& v : values) {
        EXPECT_EQ(reply_text(v), v.dump(-1, ' ', false, Json::error_handler_t::replace));
        EXPECT_EQ(pretty_text(v), v.dump(2, ' ', false, Json::error_handler_t::replace));
    }
}

// Writes the shortest text that reads back to the same double, with .0 added to whole numbers.
// From 1e15 upward and below 0.0001 the exponent form is used, with a sign and at least two
// digits, and NaN and the infinities are written as null.
TEST(ReplyText, FloatsShortestWithPointZeroKept) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {3600, "3600.0"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {90.5, "90.5"},
        {-2.25, "-2.25"},
        {0.1 + 0.2, "0.30000000000000004"},
        {6385.15 + 1e-12, "6385.150000000001"},  // Grisu2 writes 6385.1500000000005
        {1234.567, "1234.567"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1e14, "100000000000000.0"},
        {1e15, "1e+15"},
        {1e16, "1e+16"},
        {1.2345e100, "1.2345e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_text(Json(c.value)), c.text) << c.text;
        // Every finite value must also parse back to exactly the same double.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(Json::parse(reply_text(Json(c.value))).get<double>(), c.value) << c.text;
        }
    }
    EXPECT_EQ(pretty_text(Json{{"s", 3600.0}}), "{\n  \"s\": 3600.0\n}");
}

// Sums of durations, the floats the metrics hold: the text reads back to the same value and is
// never longer than nlohmann's, and differs from it only where that one is not the shortest.
TEST(ReplyText, FloatsRoundTripAndAreNeverLongerThanNlohmanns) {
    // Seed 7 is fixed so any failure reproduces. Each value sums twenty durations of millisecond
    // precision, each from 0 to 3599.999 seconds.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        double seconds = 0;
        for (int j = 0; j < 20; ++j) seconds += static_cast<double>(random() % 3'600'000) / 1000.0;
        const std::string ours = reply_text(Json(seconds));
        const std::string theirs = Json(seconds).dump();
        ASSERT_EQ(Json::parse(ours).get<double>(), seconds) << ours;
        ASSERT_LE(ours.size(), theirs.size()) << ours << " " << theirs;
        // Where the lengths are equal the texts must be identical, so nlohmann's text is departed
        // from only where it is longer.
        if (ours.size() == theirs.size()) {
            ASSERT_EQ(ours, theirs);
        }
    }
}

}  // namespace
}  // namespace orvik
