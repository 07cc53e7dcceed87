#pragma once
// UTF-8 checks by Unicode's table of well-formed byte sequences (no overlongs, no surrogates,
// nothing past U+10FFFF), and the one writer of a JSON string, shared by the payload texts and
// the reply texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik {

// The sequence at p: its length when it is well-formed, else the length of its longest
// well-formed beginning, at least 1, which is what one U+FFFD replaces.
struct Utf8Step {
    std::size_t length;
    bool valid;
};
Utf8Step utf8_step(const unsigned char* p, std::size_t left);

// The length of the well-formed UTF-8 sequence at p, or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left);

// True when every byte of text belongs to a well-formed UTF-8 sequence.
bool is_well_formed_utf8(std::string_view text);

// One pass over a text before the payload reader sees it: well-formed UTF-8 and no control
// character but the white space JSON allows between tokens, eight ASCII bytes at a time where
// it can. A NUL would end the text early for the reader, and RapidJSON's SSE2 scan of a string
// lets U+001A to U+001F through (tab, line feed and carriage return it does catch inside a
// string). It also tells whether there is any backslash, the only way to spell a surrogate
// escape.
struct TextScan {
    bool valid = true;
    bool has_backslash = false;
};
TextScan scan_payload(std::string_view text);

// Appends v as a JSON string: only the quotation mark, the backslash and the characters below
// U+0020 escaped, everything else as it is. Malformed UTF-8 is written as U+FFFD when
// `replace_invalid`, else the append stops and false is returned.
bool append_json_string(std::string& out, std::string_view v, bool replace_invalid);

}  // namespace orvik
