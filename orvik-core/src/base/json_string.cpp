#include "base/json_string.hpp"

#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

namespace orvik {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

constexpr bool has_zero_byte(std::uint64_t w) {
    return ((w - kOnes) & ~w & kHighs) != 0;
}

// Whether any of the eight bytes is one the copy cannot take as it is: non-ASCII (it needs its
// UTF-8 checked), below U+0020, the quotation mark or the backslash. Most text is none of
// these, eight bytes at a time.
constexpr bool needs_a_look(std::uint64_t w) {
    return (w & kHighs) != 0 || ((w - kOnes * 0x20) & ~w & kHighs) != 0 ||
           has_zero_byte(w ^ (kOnes * '"')) || has_zero_byte(w ^ (kOnes * '\\'));
}

char* put_escape(char* out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '\\';
    switch (c) {
        case '"':
            *out++ = '"';
            break;
        case '\\':
            *out++ = '\\';
            break;
        case '\b':
            *out++ = 'b';
            break;
        case '\t':
            *out++ = 't';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\f':
            *out++ = 'f';
            break;
        case '\r':
            *out++ = 'r';
            break;
        default:
            std::memcpy(out, "u00", 3);
            out[3] = kHex[c >> 4];
            out[4] = kHex[c & 0xF];
            out += 5;
    }
    return out;
}

}  // namespace

char* put_json_string(char* out, std::string_view v) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    const std::size_t n = v.size();
    *out++ = '"';
    for (std::size_t i = 0; i < n;) {
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (!needs_a_look(word)) {
                std::memcpy(out, p + i, 8);
                out += 8;
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const Utf8Step step = utf8_step(p + i, n - i);
            if (step.valid) {
                std::memcpy(out, p + i, step.length);
                out += step.length;
            } else {
                std::memcpy(out, "\xEF\xBF\xBD", 3);
                out += 3;
            }
            i += step.length;
        } else if (c >= 0x20 && c != '"' && c != '\\') {
            *out++ = static_cast<char>(c);
            ++i;
        } else {
            out = put_escape(out, c);
            ++i;
        }
    }
    *out++ = '"';
    return out;
}

}  // namespace orvik
