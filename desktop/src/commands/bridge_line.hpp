#pragma once
// One line of the stdio test bridge's input, {"id":N,"command":...,"args":{...}}, answered
// through the shell's own command code: the bridge's whole reading of a line, here so that
// tests and fuzzers reach it without a process.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "commands/commands.hpp"

namespace morvale {

// The longest line the bridge reads: far above any request of the pages (a review of 5,000
// entries is about 100 kB), far below what would exhaust memory.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// The save dialog for one line's arguments.
using DialogFor = std::function<SaveDialog(const Json& args)>;

// The bridge's stand-in for the save dialog: the arguments' "savePath" (a string) is the path
// the user chose; without it the user cancelled. The dialog refers to `args`.
SaveDialog save_path_dialog(const Json& args);

// The reply line, without its line feed: {"id":N,"ok":VALUE} or {"id":N,"error":VALUE}, the id
// spelt as sent; {"id":null,"error":"<English text>"} for a line that is not one JSON object
// (a NUL byte, nesting past kMaxMessageNesting, more than kMaxLineBytes). A "savePath" holding
// a NUL is refused. Never throws.
std::string answer_line(std::string_view line, AppState& state,
                        const DialogFor& dialog_for = save_path_dialog);

// The reply to a line longer than kMaxLineBytes, for a reader that stops reading it there.
std::string too_long_line();

}  // namespace morvale
