#include "base/json_string.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

namespace orvik {

namespace {

// The first byte of a text is the lowest of the word it is loaded into.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The high bit of every byte of w that is zero. Exact up to its lowest set bit, where it counts:
// above a zero byte the borrow may mark more.
constexpr std::uint64_t zero_bytes(std::uint64_t w) {
    return (w - kOnes) & ~w & kHighs;
}

// The high bit of the bytes the copy cannot take as they are: non-ASCII (its UTF-8 needs a
// check), below U+0020, the quotation mark and the backslash; exact up to the lowest.
constexpr std::uint64_t bytes_to_look_at(std::uint64_t w) {
    return (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | zero_bytes(w ^ (kOnes * '"')) |
           zero_bytes(w ^ (kOnes * '\\'));
}

}  // namespace

char* put_json_escape(char* out, unsigned char c) {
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

char* put_json_string(char* out, std::string_view v) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    const std::size_t n = v.size();
    *out++ = '"';
    for (std::size_t i = 0; i < n;) {
        // Most text needs nothing: it goes eight bytes at a time, up to the first that does. The
        // whole word is copied; what lies past that byte is overwritten next, and fits, as the
        // room left for eight bytes to come is far more than eight.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            std::memcpy(out, p + i, 8);
            const std::uint64_t look = bytes_to_look_at(word);
            const std::size_t plain = look == 0 ? 8 : std::countr_zero(look) / 8;
            out += plain;
            i += plain;
            if (plain == 8) continue;
        }
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const Utf8Step step = utf8_step(p + i, n - i);
            if (step.valid) {
                for (std::size_t k = 0; k < step.length; ++k) *out++ = static_cast<char>(p[i + k]);
            } else {
                std::memcpy(out, "\xEF\xBF\xBD", 3);
                out += 3;
            }
            i += step.length;
        } else if (c >= 0x20 && c != '"' && c != '\\') {
            *out++ = static_cast<char>(c);
            ++i;
        } else {
            out = put_json_escape(out, c);
            ++i;
        }
    }
    *out++ = '"';
    return out;
}

}  // namespace orvik
