/*
 * Trims Unicode White_Space from both ends of UTF-8 text by decoding code points with ICU's
 * macros. The result is a view into the input, and trim_white_space copies it. A negative code
 * point marks an ill-formed sequence, which stops the trim like any non-space.
 */
#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace orvik {

std::string_view white_space_trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // Decoding backward is bounded by begin, so a sequence is never read across the part
        // already trimmed from the front.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string trim_white_space(std::string_view text) {
    return std::string(white_space_trimmed(text));
}

}  // namespace orvik
