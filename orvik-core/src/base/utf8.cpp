/*
 * Validates UTF-8 and writes JSON string literals on top of utf8_step, which measures one sequence
 * by the well-formed byte ranges. is_well_formed_utf8 and scan_payload accept or reject a whole
 * text. scan_payload also records backslashes and clears plain ASCII eight bytes at a time.
 * append_json_string copies runs of plain bytes, escapes control bytes, quotes and backslashes,
 * and can replace ill-formed sequences with U+FFFD.
 */
#include "base/utf8.hpp"

#include "base/json_string.hpp"

#include <cstdint>
#include <cstring>

namespace orvik {

Utf8Step utf8_step(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t need = 0;
    // lo and hi bound only the second byte. They are narrowed for E0, ED, F0 and F4 to exclude
    // overlong forms, surrogates and code points past U+10FFFF; later bytes use 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < need; ++i) {
        // On failure the length counts only the bytes before the bad one, so E2 82 followed by 'A'
        // resumes at 'A'.
        if (i >= left || p[i] < lo || p[i] > hi) return {i, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {need, true};
}

std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const Utf8Step step = utf8_step(p, left);
    return step.valid ? step.length : 0;
}

bool is_well_formed_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence(p + i, text.size() - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

TextScan scan_payload(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    constexpr std::uint64_t kBackslashes = kOnes * '\\';
    const auto has_zero_byte = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
    // For a word of ASCII bytes: whether one of them is below U+0020.
    const auto has_control = [](std::uint64_t w) {
        return ((w - kOnes * 0x20) & ~w & kHighs) != 0;
    };
    TextScan scan;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        if (n - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            // A word with no high bit and no flagged control byte is plain ASCII; any other word
            // falls through to the byte-by-byte checks.
            if ((word & kHighs) == 0 && !has_control(word)) {
                // XOR with the backslash pattern zeroes exactly the backslash bytes, so a zero
                // byte means the word holds one.
                scan.has_backslash = scan.has_backslash || has_zero_byte(word ^ kBackslashes);
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            // Tab, newline and carriage return are the only control bytes allowed; any other ends
            // the scan with both flags false.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return TextScan{false, false};
            scan.has_backslash = scan.has_backslash || c == '\\';
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence(p + i, n - i);
        if (len == 0) return TextScan{false, false};
        i += len;
    }
    return scan;
}

bool append_json_string(std::string& out, std::string_view v, bool replace_invalid) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    const std::size_t n = v.size();
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const Utf8Step step = utf8_step(p + i, n - i);
            if (!step.valid) {
                if (!replace_invalid) return false;
                out.append(v.data() + run, i - run);
                out += "\xEF\xBF\xBD";
                // One U+FFFD stands for the bytes utf8_step consumed, and copying resumes right
                // after them.
                run = i + step.length;
            }
            i += step.length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(v.data() + run, i - run);
        char escape[6];
        out.append(escape, put_json_escape(escape, c));
        run = ++i;
    }
    out.append(v.data() + run, n - run);
    out += '"';
    return true;
}

}  // namespace orvik
