#include "base/json_string.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.hpp"

namespace orvik {
namespace {

std::string put(std::string_view v) {
    std::string out(json_string_bound(v.size()), '\0');
    out.resize(static_cast<std::size_t>(put_json_string(out.data(), v) - out.data()));
    return out;
}

// The raw writer takes eight bytes at a time, so every character that needs a look is tried at
// every place in a word and across a word's end, against the one appending writer.
TEST(JsonString, WritesWhatTheAppendingWriterWritesAtEveryOffset) {
    const std::string specials[] = {
        "\"",           "\\",           std::string(1, '\0'),
        "\x01",         "\x1f",         "\b",
        "\t",           "\n",           "\f",
        "\r",           "\x7f",         "/",
        "\xC3\xA5",     "\xE2\x80\x94", "\xF0\x9F\x98\x80",
        "\xff",         "caf\xc3",      "\xe2\x82",
        "\xed\xa0\x80", "\xc0\xaf",     "\xf4\x90\x80\x80",
        "\xf0\x9f\x98",
    };
    for (const std::string& special : specials) {
        for (std::size_t before = 0; before < 17; ++before) {
            for (const std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string text =
                    std::string(before, 'a') + special + std::string(after, 'z');
                std::string expected;
                append_json_string(expected, text, true);
                ASSERT_EQ(put(text), expected) << before << " " << after;
                ASSERT_LE(expected.size(), json_string_bound(text.size()));
            }
        }
    }
    EXPECT_EQ(put(""), "\"\"");
    EXPECT_EQ(put(std::string(64, '\x01')).size(), json_string_bound(64));
}

// Texts of random bytes, mostly plain with every kind of byte mixed in, in runs of any length.
TEST(JsonString, WritesWhatTheAppendingWriterWritesForRandomBytes) {
    std::mt19937 random(16);
    const std::string plain = "abc xyz/0";
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 40, '\0');
        for (char& c : text)
            c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                  : plain[random() % plain.size()];
        std::string expected;
        append_json_string(expected, text, true);
        ASSERT_EQ(put(text), expected);
    }
}

}  // namespace
}  // namespace orvik
