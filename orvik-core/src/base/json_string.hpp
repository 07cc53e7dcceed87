#pragma once
// A JSON string written straight into memory the caller has made room for: the writers of
// many texts in a row (the backup's entries) size their output once and fill it without a
// check per byte.

#include <cstddef>
#include <string_view>

namespace orvik {

// The most bytes put_json_string can write for a text of n bytes: both quotes, and every byte
// as a six-byte \u00XX escape (a malformed byte becomes U+FFFD, three bytes).
constexpr std::size_t json_string_bound(std::size_t n) {
    return 2 + 6 * n;
}

// Writes v at out exactly as append_json_string(out, v, true) appends it (only the quotation
// mark, the backslash and the characters below U+0020 escaped, malformed UTF-8 as U+FFFD) and
// returns the end of what it wrote. out has room for json_string_bound(v.size()) bytes.
char* put_json_string(char* out, std::string_view v);

// Writes the escape of c (the quotation mark, the backslash, or a byte below U+0020) at out,
// at most six bytes, and returns the end of what it wrote. Both writers use it.
char* put_json_escape(char* out, unsigned char c);

}  // namespace orvik
