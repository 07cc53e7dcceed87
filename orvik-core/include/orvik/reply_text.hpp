#pragma once
// The one writer of reply texts: every reply the shell's channel, the test bridge and the
// exports write goes through it.

#include <nlohmann/json.hpp>
#include <string>

namespace orvik {

using Json = nlohmann::json;

// A reply value as text: compact, keys in byte order, floats in the shortest text that reads
// back to the same value with ".0" kept (3600.0), a non-finite float as null. Never throws:
// malformed UTF-8 in a text comes out as U+FFFD.
std::string reply_text(const Json& value);
// The same in the pretty form of the report and the backup: two-space indentation.
std::string pretty_text(const Json& value);

}  // namespace orvik
