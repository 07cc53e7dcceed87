// Stored rows written by something other than this program: nesting deep enough to exhaust a
// recursive reader, and raw control characters anywhere in a text. Each must read as
// "storage", never crash, never pass as a record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json_forms.hpp"
#include "orvik/dispatch.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

const std::string kEntry =
    R"({"id":"e1","day":"2025-06-18","start":"2025-06-18T08:00:00Z",)"
    R"("end":"2025-06-18T09:00:00Z","app":"Code","title":"TITLE",)"
    R"("clientId":null,"suggestedClientId":null,"matchKind":"none","matchEvidence":"",)"
    R"("description":"","activity":"","billable":true,"status":"pending","edited":false,)"
    R"("manual":false,"groupBreak":false})";
const std::string kClient =
    R"({"id":"c1","name":"TITLE","color":"#123456","aliases":["acme"],"archived":false})";
const std::string kFeedback = R"({"day":"2025-06-18","rating":4,"note":"TITLE"})";
const std::string kSettings =
    R"({"locale":"sv","timezone":"Europe/Stockholm","importEnabled":false,"importWindows":[],)"
    R"("bucketId":"TITLE","excludedApps":[],"excludedTerms":[],"retentionDays":30,)"
    R"("orvikStartedAt":null,"lastSyncAt":null,"exactRules":[]})";

struct Reader {
    const char* name;
    const std::string& payload;                   // holds "TITLE" in one text member
    std::function<bool(std::string_view)> reads;  // true when the payload reads as a record
};

template <class Decode>
std::function<bool(std::string_view)> reads_with(Decode decode) {
    return [decode](std::string_view text) {
        const auto record = decode(text);
        if (!record) {
            EXPECT_EQ(record.error().error_code, "storage");
        }
        return record.has_value();
    };
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {"entry", kEntry, reads_with(decode_entry)},
        {"client", kClient, reads_with(decode_client)},
        {"feedback", kFeedback, reads_with(decode_feedback)},
        {"settings", kSettings, reads_with(decode_settings)},
    };
    return all;
}

// The payload with one more member, "future": value, in front of its first.
std::string with_unknown(const std::string& payload, const std::string& value) {
    return "{\"future\":" + value + "," + payload.substr(1);
}

std::string nested(std::size_t depth, bool objects) {
    std::string text;
    text.reserve(depth * 6 + 2);
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? '}' : ']';
    return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(HostilePayload, DeepUnknownValueIsStorageNotACrash) {
    for (const auto& reader : readers()) {
        ASSERT_TRUE(reader.reads(reader.payload)) << reader.name;
        for (const bool objects : {false, true}) {
            // A value nested as deep as any sane writer goes is still skipped.
            EXPECT_TRUE(reader.reads(with_unknown(reader.payload, nested(100, objects))))
                << reader.name;
            EXPECT_FALSE(reader.reads(with_unknown(reader.payload, nested(100000, objects))))
                << reader.name;
            // Never closed: the reader must give up, not run off the end of its stack.
            EXPECT_FALSE(reader.reads(
                with_unknown(reader.payload, nested(100000, objects).substr(0, 100000))))
                << reader.name;
        }
    }
}

// RapidJSON's SSE2 scan of a text looks at sixteen bytes at a time and once let U+001A to
// U+001F through; each control character is tried at every offset of a long text, in a
// value, in an unknown member's value and in a key.
TEST(HostilePayload, RawControlCharacterInAnyTextIsStorage) {
    const std::string padding(48, 'x');
    for (const auto& reader : readers()) {
        for (int c = 0; c < 0x20; ++c) {
            for (std::size_t at = 0; at <= padding.size(); ++at) {
                std::string text = padding;
                text.insert(at, 1, static_cast<char>(c));
                const std::string in_value = replaced(reader.payload, "TITLE", text);
                const std::string in_unknown = with_unknown(reader.payload, '"' + text + '"');
                const std::string in_key = "{\"" + text + "\":0," + reader.payload.substr(1);
                EXPECT_FALSE(reader.reads(in_value)) << reader.name << " " << c << " @" << at;
                EXPECT_FALSE(reader.reads(in_unknown)) << reader.name << " " << c << " @" << at;
                EXPECT_FALSE(reader.reads(in_key)) << reader.name << " " << c << " @" << at;
            }
            // Escaped, the same character is an ordinary part of the text.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            EXPECT_TRUE(reader.reads(replaced(reader.payload, "TITLE", padding + escape + padding)))
                << reader.name << " " << c;
        }
        // White space between tokens is JSON all the same.
        EXPECT_TRUE(reader.reads(" \t\r\n" + replaced(reader.payload, ",", " ,\t\r\n") + "\n"))
            << reader.name;
    }
}

class HostileRows : public ::testing::Test {
  protected:
    testing::TestStore store;

    std::string snapshot_code() {
        const auto reply = dispatch_action(store.core(), "snapshot", Json{{"day", "2025-06-18"}});
        return reply ? "ok" : reply.error().error_code;
    }
};

TEST_F(HostileRows, DeepRowMakesTheSnapshotStorage) {
    const std::string deep = nested(100000, true);
    store.exec_sql("INSERT INTO feedback(day,payload) VALUES(?1,?2)",
                   {"2025-06-18", with_unknown(replaced(kFeedback, "TITLE", ""), deep)});
    EXPECT_EQ(snapshot_code(), "storage");
    store.exec_sql("DELETE FROM feedback WHERE day=?1 OR day=?2", {"2025-06-18", ""});
    EXPECT_EQ(snapshot_code(), "ok");

    ASSERT_TRUE(insert_client_payload(store.db(), "c1",
                                      with_unknown(replaced(kClient, "TITLE", "Acme"), deep)));
    EXPECT_EQ(snapshot_code(), "storage");
}

TEST_F(HostileRows, DeepEntryRowFailsTheOpening) {
    store.exec_sql(
        "INSERT INTO entries(id,day,start,payload) VALUES('e1',?1,"
        "'2025-06-18T08:00:00+00:00',?2)",
        {"2025-06-18", with_unknown(replaced(kEntry, "TITLE", ""), nested(100000, false))});
    const auto reopened = store.open_again();
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().error_code, "storage");
}

}  // namespace
}  // namespace orvik
